/* A stand-in for the WebView2 runtime's client library, found by the SDK's real loader through
 * WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, so that the window shell is tested against the runtime's interfaces
 * without a runtime. Written in C over the header's C form of the interfaces: every method the shell
 * does not need answers E_NOTIMPL from one stub, the others are set by name.
 *
 * ZARVEK_FAKE_WEBVIEW2 chooses the runtime's behaviour:
 *   "environment-fails"  the environment's creation completes with E_ACCESSDENIED, twice;
 *   "controller-fails"   the environment is made, the controller's creation completes with E_ABORT, twice;
 *   "works"              environment, controller and view are made; the test plays the page through the
 *                        zarvekFake* functions below, on the window's thread. */

#include <windows.h>

#include <shlwapi.h>
#include <stdint.h>
#include <string.h>
#include <wchar.h>

#include <WebView2.h>

/* One function pointer type for all slots, so that a table can be filled without knowing its
   signatures. */
typedef void (*AnyFunction)(void);

/* Every fake object starts with its interface's table and the id it answers to. */
typedef struct FakeBase {
    /* Must stay the first field: a COM caller takes the first pointer of an object as its function
       table. The fake structs begin with FakeBase for the same reason, which lets one
       queryInterface serve them all. */
    const void* vtbl;
    const IID* iid;
} FakeBase;

/* Stands in slots of many signatures although it takes no arguments. That works on x64, where the
   caller cleans up the arguments and the result comes back in a register. */
static HRESULT STDMETHODCALLTYPE notImplemented(void) {
    return E_NOTIMPL;
}
/* Knows IUnknown and the object's single interface, so a request for a later version of that
   interface gets E_NOINTERFACE. The out pointer is cleared then, as COM requires. */
static HRESULT STDMETHODCALLTYPE queryInterface(FakeBase* self, REFIID riid, void** out) {
    if (IsEqualIID(riid, &IID_IUnknown) || IsEqualIID(riid, self->iid)) {
        *out = self;
        return S_OK;
    }
    *out = NULL;
    return E_NOINTERFACE;
}
/* The objects live as long as the process: counting is not needed. */
static ULONG STDMETHODCALLTYPE addRef(FakeBase* self) {
    (void)self;
    return 2;
}
/* A constant above zero, so a caller never takes a static object for destroyed. */
static ULONG STDMETHODCALLTYPE release(FakeBase* self) {
    (void)self;
    return 1;
}
/* Treats the table as an array of pointers: 64 bytes on x64 are 8 slots. COM fixes the first three
   as QueryInterface, AddRef and Release. It overwrites the whole table, so named methods have to
   be set after it. */
static void stubAll(void* vtbl, size_t size) {
    AnyFunction* slots = (AnyFunction*)vtbl;
    for (size_t i = 0; i < size / sizeof(AnyFunction); ++i) {
        slots[i] = (AnyFunction)notImplemented;
    }
    slots[0] = (AnyFunction)queryInterface;
    slots[1] = (AnyFunction)addRef;
    slots[2] = (AnyFunction)release;
}

/* The receiver frees such a string with CoTaskMemFree, so each getter hands out a fresh copy from
   that allocator and never a pointer into its own fields. The terminator is counted: "GET" takes 4
   characters, 8 bytes. */
static LPWSTR coText(const wchar_t* text) {
    const size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
    LPWSTR out = (LPWSTR)CoTaskMemAlloc(bytes);
    if (out != NULL) {
        memcpy(out, text, bytes);
    }
    return out;
}

/* ---- One request of the page, with the runtime's objects around it. ---- */

#define MAX_HEADERS 4
/* Counted in characters including the terminator, while MAX_BODY counts bytes. */
#define MAX_TEXT 512
#define MAX_BODY 4096
/* Requests for the life of the library: a slot is never reused. */
#define MAX_SLOTS 32

/* Declared ahead because the objects point back to the slot that contains them. */
typedef struct Slot Slot;
/* The COM face of one part of a request; its methods find the data through the slot pointer. */
typedef struct {
    FakeBase base;
    Slot* slot;
} SlotObject;

/* One request from start to answer. The test's thread fills the upper part and then posts the
   slot's number; from there the window's thread owns it until done is set, and only then are the
   answer fields read. */
struct Slot {
    SlotObject request, args, deferral, headers, iterator;
    /* Held by the slot, not by an iterator, so only one walk over the headers can run at a time. */
    int iteratorAt;
    wchar_t method[16];
    wchar_t uri[MAX_TEXT];
    wchar_t headerNames[MAX_HEADERS][64];
    wchar_t headerValues[MAX_HEADERS][128];
    int headerCount;
    /* Raw bytes that may contain zeros, so the length is kept beside them. */
    char body[MAX_BODY];
    int bodyLength;
    BOOL deferred; /* the shell took a deferral */
    /* Set last, with an interlocked write, so a thread that sees 1 also sees the finished answer. */
    volatile LONG done;
    /* The answer. */
    int status;
    wchar_t reason[64];
    wchar_t responseHeaders[MAX_TEXT];
    char responseBody[MAX_BODY];
    int responseBodyLength;
};

/* Static storage starts as zeros. The text copies into a slot rely on that for their terminators,
   and a request answered without a response keeps status 0. */
static Slot slots[MAX_SLOTS];
static volatile LONG slotCount;

static HRESULT STDMETHODCALLTYPE requestUri(SlotObject* self, LPWSTR* uri) {
    *uri = coText(self->slot->uri);
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE requestMethod(SlotObject* self, LPWSTR* method) {
    *method = coText(self->slot->method);
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE requestContent(SlotObject* self, IStream** content) {
    Slot* s = self->slot;
    *content = s->bodyLength > 0 ? SHCreateMemStream((const BYTE*)s->body, (UINT)s->bodyLength) : NULL;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE requestHeaders(SlotObject* self, ICoreWebView2HttpRequestHeaders** headers) {
    *headers = (ICoreWebView2HttpRequestHeaders*)&self->slot->headers;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE headersIterator(SlotObject* self,
                                                 ICoreWebView2HttpHeadersCollectionIterator** iterator) {
    /* Asking for an iterator again rewinds the shared position. */
    self->slot->iteratorAt = 0;
    *iterator = (ICoreWebView2HttpHeadersCollectionIterator*)&self->slot->iterator;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE iteratorCurrent(SlotObject* self, LPWSTR* name, LPWSTR* value) {
    Slot* s = self->slot;
    /* Past the last header there is nothing to copy, so the caller must check HasCurrentHeader or
       the result of MoveNext first. */
    if (s->iteratorAt >= s->headerCount) {
        return E_INVALIDARG;
    }
    *name = coText(s->headerNames[s->iteratorAt]);
    *value = coText(s->headerValues[s->iteratorAt]);
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE iteratorHas(SlotObject* self, BOOL* has) {
    *has = self->slot->iteratorAt < self->slot->headerCount;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE iteratorNext(SlotObject* self, BOOL* has) {
    /* Moves first and then reports on the new place: with two headers the first call gives TRUE
       and the second FALSE. */
    ++self->slot->iteratorAt;
    *has = self->slot->iteratorAt < self->slot->headerCount;
    return S_OK;
}

/* Holds an answer between its creation by the environment and put_Response, which copies it into
   the slot. */
typedef struct {
    FakeBase base;
    int status;
    wchar_t reason[64];
    wchar_t headers[MAX_TEXT];
    char body[MAX_BODY];
    int bodyLength;
} FakeResponse;

static HRESULT STDMETHODCALLTYPE argsRequest(SlotObject* self, ICoreWebView2WebResourceRequest** request) {
    *request = (ICoreWebView2WebResourceRequest*)&self->slot->request;
    return S_OK;
}
/* Copies everything, since the shell may release the response right after this call. The cast
   holds because responses come from environmentResponse; its limits match the slot's, so the
   copies fit. */
static HRESULT STDMETHODCALLTYPE argsPutResponse(SlotObject* self,
                                                 ICoreWebView2WebResourceResponse* response) {
    FakeResponse* r = (FakeResponse*)response;
    Slot* s = self->slot;
    s->status = r->status;
    wcscpy(s->reason, r->reason);
    wcscpy(s->responseHeaders, r->headers);
    memcpy(s->responseBody, r->body, (size_t)r->bodyLength);
    s->responseBodyLength = r->bodyLength;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE argsDeferral(SlotObject* self, ICoreWebView2Deferral** deferral) {
    /* Tells pumpProc that the answer comes later, so that it leaves done to deferralComplete. */
    self->slot->deferred = TRUE;
    *deferral = (ICoreWebView2Deferral*)&self->slot->deferral;
    return S_OK;
}
/* The shell must put its response before this call: once done is set, the test may read the answer
   at any moment. */
static HRESULT STDMETHODCALLTYPE deferralComplete(SlotObject* self) {
    InterlockedExchange(&self->slot->done, 1);
    return S_OK;
}

static ICoreWebView2WebResourceRequestVtbl requestTable;
static ICoreWebView2WebResourceRequestedEventArgsVtbl argsTable;
static ICoreWebView2DeferralVtbl deferralTable;
static ICoreWebView2HttpRequestHeadersVtbl headersTable;
static ICoreWebView2HttpHeadersCollectionIteratorVtbl iteratorTable;

/* Run for each of a slot's five objects before the request is posted, since the shell calls
   through the table at once. */
static void slotObject(SlotObject* o, Slot* s, const void* vtbl, const IID* iid) {
    o->base.vtbl = vtbl;
    o->base.iid = iid;
    o->slot = s;
}

/* ---- Environment, controller and view. ---- */

typedef struct {
    FakeBase base;
} FakeEnvironment;
typedef struct {
    FakeBase base;
    BOOL closed;
    RECT bounds;
} FakeController;
/* Keeps what the shell asked of the view for the test to read back, and one handler per event for
   pumpProc to call. */
typedef struct {
    FakeBase base;
    wchar_t filter[MAX_TEXT];
    wchar_t navigated[MAX_TEXT];
    BOOL dragScript;
    ICoreWebView2WebResourceRequestedEventHandler* requested;
    ICoreWebView2ProcessFailedEventHandler* processFailed;
    ICoreWebView2WebMessageReceivedEventHandler* message;
} FakeView;

static ICoreWebView2EnvironmentVtbl environmentTable;
static ICoreWebView2ControllerVtbl controllerTable;
static ICoreWebView2Vtbl viewTable;
static ICoreWebView2WebResourceResponseVtbl responseTable;
static ICoreWebView2ProcessFailedEventArgsVtbl failedTable;
static ICoreWebView2WebMessageReceivedEventArgsVtbl messageTable;

/* Single static instances, so a copy of the library plays one window at a time. */
static FakeEnvironment environment;
static FakeController controller;
static FakeView view;
static HWND pump;           /* a message window on the shell's window thread */
static HMODULE thisLibrary; /* each copy of the library is a module of its own, with its own window class */

/* Private messages that carry a call from the test's thread to the window's. The first has the
   slot's number in wparam and the second the failure kind; the third uses no parameters, its text
   being in messageArgs. */
#define RUN_REQUEST (WM_APP + 10)
#define FAIL_PROCESS (WM_APP + 11)
#define SEND_MESSAGE (WM_APP + 12)

static HRESULT STDMETHODCALLTYPE viewFilter(FakeView* self, LPCWSTR uri,
                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT c) {
    (void)c;
    /* Copying at most MAX_TEXT - 1 characters leaves the last one zero. wcsncpy also pads the
       rest, so nothing of a longer earlier text remains. */
    wcsncpy(self->filter, uri, MAX_TEXT - 1);
    return S_OK;
}
/* Nothing is loaded: the address is only recorded, and the test plays the page itself. */
static HRESULT STDMETHODCALLTYPE viewNavigate(FakeView* self, LPCWSTR uri) {
    wcsncpy(self->navigated, uri, MAX_TEXT - 1);
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE viewScript(
    FakeView* self, LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) {
    (void)h;
    /* The script is searched for its marks and not run, and its completion handler is not called. */
    self->dragScript = wcsstr(script, L"zarvek-drag") != NULL && wcsstr(script, L"--zarvek-drag") != NULL;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE viewOnRequested(FakeView* self,
                                                 ICoreWebView2WebResourceRequestedEventHandler* h,
                                                 EventRegistrationToken* token) {
    /* The reference taken here keeps the handler alive after the shell drops its own;
       controllerClose gives it back. The token is only a distinct number, as the matching remove
       method is a stub. */
    self->requested = h;
    h->lpVtbl->AddRef(h);
    token->value = 1;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE viewOnFailed(FakeView* self, ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* token) {
    self->processFailed = h;
    h->lpVtbl->AddRef(h);
    token->value = 2;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE viewOnMessage(FakeView* self, ICoreWebView2WebMessageReceivedEventHandler* h,
                                               EventRegistrationToken* token) {
    self->message = h;
    h->lpVtbl->AddRef(h);
    token->value = 3;
    return S_OK;
}
/* Accepts a subscription without keeping the handler, so no reference is taken and the event never
   fires. */
static HRESULT STDMETHODCALLTYPE okToken(FakeBase* self, void* handler, EventRegistrationToken* token) {
    (void)self;
    (void)handler;
    token->value = 9;
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE controllerView(FakeController* self, ICoreWebView2** out) {
    (void)self;
    *out = (ICoreWebView2*)&view;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE controllerBounds(FakeController* self, RECT bounds) {
    self->bounds = bounds;
    return S_OK;
}
/* Gives back the references taken at subscription. Clearing each pointer makes a second Close
   harmless, and pumpProc then ignores messages still in the queue. */
static HRESULT STDMETHODCALLTYPE controllerClose(FakeController* self) {
    self->closed = TRUE;
    if (view.requested != NULL) {
        view.requested->lpVtbl->Release(view.requested);
        view.requested = NULL;
    }
    if (view.processFailed != NULL) {
        view.processFailed->lpVtbl->Release(view.processFailed);
        view.processFailed = NULL;
    }
    if (view.message != NULL) {
        view.message->lpVtbl->Release(view.message);
        view.message = NULL;
    }
    return S_OK;
}

/* Responses are allocated one by one, so this frees at once, unlike the shared release. No count
   is kept: the creator's single reference ends here, and the object must not be touched
   afterwards. */
static ULONG STDMETHODCALLTYPE responseRelease(FakeBase* self) {
    HeapFree(GetProcessHeap(), 0, self);
    return 0;
}

/* Copies all it is given, so the stream and both texts remain the caller's. */
static HRESULT STDMETHODCALLTYPE environmentResponse(FakeEnvironment* self, IStream* content, int status,
                                                     LPCWSTR reason, LPCWSTR headers,
                                                     ICoreWebView2WebResourceResponse** out) {
    (void)self;
    /* Zeroed memory supplies the terminators for the bounded copies below and a body length of 0
       when there is no stream. */
    FakeResponse* r = (FakeResponse*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(FakeResponse));
    if (r == NULL) {
        return E_OUTOFMEMORY;
    }
    r->base.vtbl = &responseTable;
    r->base.iid = &IID_ICoreWebView2WebResourceResponse;
    r->status = status;
    wcsncpy(r->reason, reason, 63);
    wcsncpy(r->headers, headers, MAX_TEXT - 1);
    if (content != NULL) {
        ULONG got = 0;
        /* One read from the stream's current position, taking at most MAX_BODY bytes; the length
           is what was really read. */
        content->lpVtbl->Read(content, r->body, MAX_BODY, &got);
        r->bodyLength = (int)got;
    }
    *out = (ICoreWebView2WebResourceResponse*)r;
    return S_OK;
}

typedef struct {
    FakeBase base;
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
} FakeFailed;
static HRESULT STDMETHODCALLTYPE failedKind(FakeFailed* self, COREWEBVIEW2_PROCESS_FAILED_KIND* kind) {
    *kind = self->kind;
    return S_OK;
}
typedef struct {
    FakeBase base;
    wchar_t source[MAX_TEXT];
    wchar_t text[MAX_TEXT];
} FakeMessage;
static HRESULT STDMETHODCALLTYPE messageSource(FakeMessage* self, LPWSTR* source) {
    *source = coText(self->source);
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE messageText(FakeMessage* self, LPWSTR* text) {
    *text = coText(self->text);
    return S_OK;
}

/* One object per kind of event, reused each time. The message's texts are filled on the test's
   thread before posting, so a message should be handled before the next is sent; messagesDone
   shows when. */
static FakeFailed failedArgs;
static FakeMessage messageArgs;
static volatile LONG messagesDone;

/* Runs on the thread that created the pump window, from the shell's own message loop, so the
   handlers are called on the thread where the real runtime would call them. A message whose
   handler is not set, or already released, falls through to the default procedure. */
static LRESULT CALLBACK pumpProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == RUN_REQUEST && view.requested != NULL) {
        Slot* s = &slots[wparam];
        view.requested->lpVtbl->Invoke(view.requested, (ICoreWebView2*)&view,
                                       (ICoreWebView2WebResourceRequestedEventArgs*)&s->args);
        /* Without a deferral the answer is final once the handler returns. With one, it may still
           be on its way, and deferralComplete reports it. */
        if (!s->deferred) {
            InterlockedExchange(&s->done, 1);
        }
        return 0;
    }
    if (message == FAIL_PROCESS && view.processFailed != NULL) {
        failedArgs.kind = (COREWEBVIEW2_PROCESS_FAILED_KIND)wparam;
        view.processFailed->lpVtbl->Invoke(view.processFailed, (ICoreWebView2*)&view,
                                           (ICoreWebView2ProcessFailedEventArgs*)&failedArgs);
        return 0;
    }
    if (message == SEND_MESSAGE && view.message != NULL) {
        view.message->lpVtbl->Invoke(view.message, (ICoreWebView2*)&view,
                                     (ICoreWebView2WebMessageReceivedEventArgs*)&messageArgs);
        /* Counted after the handler returns, so a changed count means the shell has finished with
           messageArgs. */
        InterlockedIncrement(&messagesDone);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

static HRESULT STDMETHODCALLTYPE
environmentController(FakeEnvironment* self, HWND parent,
                      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* completed) {
    (void)self;
    /* A bad argument fails the call itself; the failures played below come through the handler
       while the call returns S_OK, as with a real asynchronous start. */
    if (!IsWindow(parent) || completed == NULL) {
        return E_INVALIDARG;
    }
    wchar_t mode[64] = {0};
    GetEnvironmentVariableW(L"ZARVEK_FAKE_WEBVIEW2", mode, 64);
    if (wcscmp(mode, L"controller-fails") == 0) {
        /* Completes twice, so the shell is tested against a repeated answer. */
        completed->lpVtbl->Invoke(completed, E_ABORT, NULL);
        completed->lpVtbl->Invoke(completed, E_ABORT, NULL);
        return S_OK;
    }
    WNDCLASSW pumpClass = {0};
    pumpClass.lpfnWndProc = pumpProc;
    pumpClass.hInstance = thisLibrary;
    pumpClass.lpszClassName = L"ZarvekFakeWebView2";
    /* The result is not checked: for a second window the class already exists, and creating the
       pump works with it. */
    RegisterClassW(&pumpClass);
    /* A message-only window is never shown but still receives posted messages, on the thread that
       creates it. That makes this call the point that ties the test's requests to the shell's
       thread. */
    pump =
        CreateWindowExW(0, L"ZarvekFakeWebView2", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, thisLibrary, NULL);
    /* The controller is shared by successive windows, so the mark left by an earlier Close is
       cleared. */
    controller.closed = FALSE;
    /* The handler runs inside this call, so the shell sees its controller before the creating call
       has returned. The pump exists by then, ready for requests. */
    completed->lpVtbl->Invoke(completed, S_OK, (ICoreWebView2Controller*)&controller);
    return S_OK;
}

/* Runs at each environment creation and writes the same values, so repeating it changes nothing.
   It comes before any object is handed out. In each block the stubs go in first and the named
   methods over them. */
static void setUpTables(void) {
    stubAll(&environmentTable, sizeof environmentTable);
    /* The cast drops the signature, because the function takes the fake's own type where the table
       expects the interface's. */
    environmentTable.CreateCoreWebView2Controller = (void*)environmentController;
    environmentTable.CreateWebResourceResponse = (void*)environmentResponse;
    environment.base.vtbl = &environmentTable;
    environment.base.iid = &IID_ICoreWebView2Environment;

    stubAll(&controllerTable, sizeof controllerTable);
    controllerTable.get_CoreWebView2 = (void*)controllerView;
    controllerTable.put_Bounds = (void*)controllerBounds;
    controllerTable.Close = (void*)controllerClose;
    controller.base.vtbl = &controllerTable;
    controller.base.iid = &IID_ICoreWebView2Controller;

    stubAll(&viewTable, sizeof viewTable);
    viewTable.AddWebResourceRequestedFilter = (void*)viewFilter;
    viewTable.Navigate = (void*)viewNavigate;
    viewTable.AddScriptToExecuteOnDocumentCreated = (void*)viewScript;
    viewTable.add_WebResourceRequested = (void*)viewOnRequested;
    viewTable.add_ProcessFailed = (void*)viewOnFailed;
    viewTable.add_WebMessageReceived = (void*)viewOnMessage;
    viewTable.add_NavigationStarting = (void*)okToken;
    viewTable.add_NewWindowRequested = (void*)okToken;
    view.base.vtbl = &viewTable;
    view.base.iid = &IID_ICoreWebView2;

    stubAll(&responseTable, sizeof responseTable);
    /* Replaces the shared release that stubAll has just put in, since responses are really freed. */
    responseTable.Release = (void*)responseRelease;
    stubAll(&failedTable, sizeof failedTable);
    failedTable.get_ProcessFailedKind = (void*)failedKind;
    failedArgs.base.vtbl = &failedTable;
    failedArgs.base.iid = &IID_ICoreWebView2ProcessFailedEventArgs;
    stubAll(&messageTable, sizeof messageTable);
    messageTable.get_Source = (void*)messageSource;
    messageTable.TryGetWebMessageAsString = (void*)messageText;
    messageArgs.base.vtbl = &messageTable;
    messageArgs.base.iid = &IID_ICoreWebView2WebMessageReceivedEventArgs;

    /* The slots' objects use these tables, and zarvekFakeRequest fills a slot only once the pump
       exists, which is after this function has run. */
    stubAll(&requestTable, sizeof requestTable);
    requestTable.get_Uri = (void*)requestUri;
    requestTable.get_Method = (void*)requestMethod;
    requestTable.get_Content = (void*)requestContent;
    requestTable.get_Headers = (void*)requestHeaders;
    stubAll(&argsTable, sizeof argsTable);
    argsTable.get_Request = (void*)argsRequest;
    argsTable.put_Response = (void*)argsPutResponse;
    argsTable.GetDeferral = (void*)argsDeferral;
    stubAll(&deferralTable, sizeof deferralTable);
    deferralTable.Complete = (void*)deferralComplete;
    stubAll(&headersTable, sizeof headersTable);
    headersTable.GetIterator = (void*)headersIterator;
    stubAll(&iteratorTable, sizeof iteratorTable);
    iteratorTable.GetCurrentHeader = (void*)iteratorCurrent;
    iteratorTable.get_HasCurrentHeader = (void*)iteratorHas;
    iteratorTable.MoveNext = (void*)iteratorNext;
}

/* The entry point the SDK's loader calls. It finishes before returning: the outcome goes to the
   handler, and S_OK only says that the request was accepted. */
__declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    BOOL checkRunning, int runtimeType, LPCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed) {
    (void)checkRunning;
    (void)runtimeType;
    (void)userDataFolder;
    (void)options;
    if (completed == NULL) {
        return E_POINTER;
    }
    /* The objects handed out live in this library: it stays loaded, as the runtime's own does. */
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       (LPCWSTR)(void*)CreateWebViewEnvironmentWithOptionsInternal, &thisLibrary);
    setUpTables();
    wchar_t mode[64] = {0};
    /* Read at each call, so a test can change the behaviour between windows without loading the
       library again. */
    GetEnvironmentVariableW(L"ZARVEK_FAKE_WEBVIEW2", mode, 64);
    /* Held across the calls, so the handler survives its first answer even if the shell lets go of
       it there. */
    completed->lpVtbl->AddRef(completed);
    if (wcscmp(mode, L"environment-fails") == 0) {
        completed->lpVtbl->Invoke(completed, E_ACCESSDENIED, NULL);
        completed->lpVtbl->Invoke(completed, E_ACCESSDENIED, NULL);
    } else {
        /* Taken for "controller-fails" too, as that mode fails one step later, in
           environmentController. */
        completed->lpVtbl->Invoke(completed, S_OK, (ICoreWebView2Environment*)&environment);
    }
    completed->lpVtbl->Release(completed);
    return S_OK;
}

/* S_FALSE refuses unloading: the objects and the window procedure are static parts of this library
   and may still be in use. */
__declspec(dllexport) HRESULT STDMETHODCALLTYPE DllCanUnloadNow(void) {
    return S_FALSE;
}

/* ---- What the test plays and reads, from any thread. ---- */

/* Starts a request of the page; `headers` holds "Name: value" lines ended by "\n". The slot's number, or -1.
 */
__declspec(dllexport) int zarvekFakeRequest(const wchar_t* method, const wchar_t* uri, const wchar_t* headers,
                                            const char* body, int bodyLength) {
    /* The atomic step gives concurrent callers different slots; the first call gets 1 - 1 = 0. */
    const LONG n = InterlockedIncrement(&slotCount) - 1;
    /* Without a pump no controller has been made yet, so nobody could answer. */
    if (n >= MAX_SLOTS || pump == NULL || bodyLength > MAX_BODY) {
        return -1;
    }
    Slot* s = &slots[n];
    slotObject(&s->request, s, &requestTable, &IID_ICoreWebView2WebResourceRequest);
    slotObject(&s->args, s, &argsTable, &IID_ICoreWebView2WebResourceRequestedEventArgs);
    slotObject(&s->deferral, s, &deferralTable, &IID_ICoreWebView2Deferral);
    slotObject(&s->headers, s, &headersTable, &IID_ICoreWebView2HttpRequestHeaders);
    slotObject(&s->iterator, s, &iteratorTable, &IID_ICoreWebView2HttpHeadersCollectionIterator);
    wcsncpy(s->method, method, 15);
    wcsncpy(s->uri, uri, MAX_TEXT - 1);
    /* Stops at the end of the text, at a line without a colon or line end, or when the slot's
       header places are full. */
    for (const wchar_t* line = headers; line != NULL && *line != 0 && s->headerCount < MAX_HEADERS;) {
        const wchar_t* colon = wcschr(line, L':');
        const wchar_t* end = wcschr(line, L'\n');
        if (colon == NULL || end == NULL || colon > end) {
            break;
        }
        wcsncpy(s->headerNames[s->headerCount], line, (size_t)(colon - line));
        /* Skips the colon and one space. In "X-Zarvek: guard\n" the colon is at 8 and the end at
           15, so the value starts at 10 and has 15 - 8 - 2 = 5 characters. */
        wcsncpy(s->headerValues[s->headerCount], colon + 2, (size_t)(end - colon - 2));
        ++s->headerCount;
        line = end + 1;
    }
    memcpy(s->body, body, (size_t)bodyLength);
    s->bodyLength = bodyLength;
    /* Comes last: the window's thread may start on the slot at once, so it has to be complete
       here. */
    PostMessageW(pump, RUN_REQUEST, (WPARAM)n, 0);
    return (int)n;
}

/* Whether the slot's answer is complete; then its parts. */
__declspec(dllexport) BOOL
    zarvekFakeResponse(int n, int* status, wchar_t* reason, wchar_t* headers, char* body, int* bodyLength) {
    /* Exchanging 0 for 0 changes nothing and serves as an atomic read. FALSE also means "not yet",
       so the caller asks again until the answer is there. */
    if (n < 0 || n >= MAX_SLOTS || InterlockedCompareExchange(&slots[n].done, 0, 0) == 0) {
        return FALSE;
    }
    const Slot* s = &slots[n];
    *status = s->status;
    /* The caller's buffers must hold the slot's full sizes: 64 characters of reason, MAX_TEXT of
       headers and MAX_BODY bytes. */
    wcscpy(reason, s->reason);
    wcscpy(headers, s->responseHeaders);
    memcpy(body, s->responseBody, (size_t)s->responseBodyLength);
    *bodyLength = s->responseBodyLength;
    return TRUE;
}

/* The page's process ends as `kind` says. */
__declspec(dllexport) void zarvekFakeProcessFailed(int kind) {
    /* Only posts and returns; the shell's handler runs later on its own thread. */
    PostMessageW(pump, FAIL_PROCESS, (WPARAM)kind, 0);
}

/* The page posts a text message; the number of messages handled so far. */
__declspec(dllexport) void zarvekFakeWebMessage(const wchar_t* source, const wchar_t* text) {
    /* Filled before posting, because the handler reads these fields as soon as the message is
       dispatched. */
    wcsncpy(messageArgs.source, source, MAX_TEXT - 1);
    wcsncpy(messageArgs.text, text, MAX_TEXT - 1);
    PostMessageW(pump, SEND_MESSAGE, 0, 0);
}
/* To wait for a message, note this number before sending and ask until it grows. */
__declspec(dllexport) int zarvekFakeWebMessagesDone(void) {
    return (int)InterlockedCompareExchange(&messagesDone, 0, 0);
}

/* What the shell set up: the request filter, the address it opened, whether the drag script is in, whether
 * the controller was closed, and the view's size. */
__declspec(dllexport) void zarvekFakeView(wchar_t* filter, wchar_t* navigated, BOOL* dragScript, BOOL* closed,
                                          int* width, int* height) {
    /* Both buffers need room for MAX_TEXT characters. */
    wcscpy(filter, view.filter);
    wcscpy(navigated, view.navigated);
    *dragScript = view.dragScript;
    *closed = controller.closed;
    *width = controller.bounds.right - controller.bounds.left;
    *height = controller.bounds.bottom - controller.bounds.top;
}
