// The interface ids the window shell asks the runtime for and answers to. The SDK's header defines them
// as weak in the shell's one translation unit and the static loader defines most of them again; whichever
// definition the link keeps, its bytes must be the interface's own, or every QueryInterface and handler
// of the shell quietly fails. The values are the documented ids of the interfaces.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

extern "C" {
extern const GUID IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
extern const GUID IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
extern const GUID IID_ICoreWebView2WebResourceRequestedEventHandler;
extern const GUID IID_ICoreWebView2NavigationStartingEventHandler;
extern const GUID IID_ICoreWebView2NewWindowRequestedEventHandler;
extern const GUID IID_ICoreWebView2WebMessageReceivedEventHandler;
extern const GUID IID_ICoreWebView2ProcessFailedEventHandler;
extern const GUID IID_ICoreWebView2Controller2;
extern const GUID IID_ICoreWebView2Settings3;
}

namespace zarvek {
namespace {

TEST(WebView2InterfaceIds, AreTheInterfacesOwn) {
    struct Case {
        const char* name;
        const GUID& linked;
        GUID documented;
    };
    const Case cases[] = {
        {"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler",
         IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
         {0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}}},
        {"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler",
         IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
         {0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}}},
        {"ICoreWebView2WebResourceRequestedEventHandler",
         IID_ICoreWebView2WebResourceRequestedEventHandler,
         {0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}}},
        {"ICoreWebView2NavigationStartingEventHandler",
         IID_ICoreWebView2NavigationStartingEventHandler,
         {0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}}},
        {"ICoreWebView2NewWindowRequestedEventHandler",
         IID_ICoreWebView2NewWindowRequestedEventHandler,
         {0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}}},
        {"ICoreWebView2WebMessageReceivedEventHandler",
         IID_ICoreWebView2WebMessageReceivedEventHandler,
         {0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}}},
        {"ICoreWebView2ProcessFailedEventHandler",
         IID_ICoreWebView2ProcessFailedEventHandler,
         {0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}}},
        {"ICoreWebView2Controller2",
         IID_ICoreWebView2Controller2,
         {0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}}},
        {"ICoreWebView2Settings3",
         IID_ICoreWebView2Settings3,
         {0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::memcmp(&c.linked, &c.documented, sizeof(GUID)), 0) << c.name;
    }
}

}  // namespace
}  // namespace zarvek
