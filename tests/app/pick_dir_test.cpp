// The folder picker of the launcher's shell in the real window, on a private X display.

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cstdlib>
#include <thread>

#include "app/app_shell.h"
#include "shell/window.h"
#include "support/temp_dir.h"
#include "support/time_limit.h"
#include "support/xvfb.h"

namespace zarvek {
namespace {

using testing::TempDir;

// What the test does with each dialog that opens, in order.
enum class Answer { Cancel, AcceptStartsSubfolder, QuitTheWindow };

struct DialogSeen {
    std::string title;
    std::string currentFolder;
    bool createFolders = false;
    bool showHidden = true;
    bool overTheWindow = false;
};

struct Driver {
    std::vector<Answer> answers;
    std::vector<DialogSeen> seen;
    std::string subfolder;
    std::shared_ptr<WindowContext> context;
    GtkWidget* accepting = nullptr;  // moved into the subfolder; accepted once it shows it
    int looks = 0;                   // at the dialog now open, whose folder may still be loading
};

std::string currentFolder(GtkFileChooser* chooser) {
    std::string out;
    if (gchar* folder = gtk_file_chooser_get_current_folder(chooser)) {
        out = folder;
        g_free(folder);
    }
    return out;
}

gboolean driveDialogs(gpointer data) {
    auto& d = *static_cast<Driver*>(data);
    if (d.accepting != nullptr) {
        // Accepted once it shows the subfolder; after a while anyway, so that a fault fails the test.
        if (currentFolder(GTK_FILE_CHOOSER(d.accepting)) == d.subfolder || ++d.looks > 500) {
            d.looks = 0;
            gtk_dialog_response(GTK_DIALOG(d.accepting), GTK_RESPONSE_ACCEPT);
            d.accepting = nullptr;
        }
        return G_SOURCE_CONTINUE;
    }
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l != nullptr; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        // Marked on the dialog itself, not remembered by address: the next dialog may well be allocated
        // where the last one was freed.
        if (!GTK_IS_FILE_CHOOSER_DIALOG(w) || !gtk_widget_get_visible(w) ||
            g_object_get_data(G_OBJECT(w), "zarvek-answered") != nullptr) {
            continue;
        }
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(w);
        // The start folder is applied as the dialog loads. The first dialog has none (its start is missing)
        // and may never name a folder.
        const bool startGiven = d.seen.size() > 0;
        if (startGiven && currentFolder(chooser).empty() && ++d.looks < 500) {
            break;
        }
        d.looks = 0;
        DialogSeen s;
        s.title = gtk_window_get_title(GTK_WINDOW(w));
        s.currentFolder = currentFolder(chooser);
        s.createFolders = gtk_file_chooser_get_create_folders(chooser);
        s.showHidden = gtk_file_chooser_get_show_hidden(chooser);
        GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(w));
        s.overTheWindow = parent != nullptr && gtk_window_get_modal(GTK_WINDOW(w));
        const Answer answer = d.answers.at(d.seen.size());
        d.seen.push_back(s);
        g_object_set_data(G_OBJECT(w), "zarvek-answered", GINT_TO_POINTER(1));
        switch (answer) {
            case Answer::Cancel:
                gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
                break;
            case Answer::AcceptStartsSubfolder:
                gtk_file_chooser_set_current_folder(chooser, d.subfolder.c_str());
                d.accepting = w;
                break;
            case Answer::QuitTheWindow:
                d.context->quit();
                break;
        }
        break;
    }
    g_list_free(windows);
    return G_SOURCE_CONTINUE;
}

TEST(PickDir, OpensOverTheWindowWithTheStartFolderOnlyWhenItExistsAndEndsWithTheWindow) {
    testing::TimeLimit limit(std::chrono::seconds(120));
    testing::Xvfb xvfb;
    if (!xvfb.ok()) {
        GTEST_SKIP() << xvfb.skipReason();
    }
    TempDir dir;
    testing::useDesktopEnvironment(xvfb.display(), dir / "home");
    std::filesystem::create_directories(dir / "start/sub");

    Driver driver;
    driver.answers = {Answer::Cancel, Answer::AcceptStartsSubfolder, Answer::QuitTheWindow};
    driver.subfolder = (dir / "start/sub").string();
    AppShell shell;
    std::vector<Result<std::string>> results;
    std::thread picker;
    guint source = g_timeout_add(20, driveDialogs, &driver);

    WindowSettings s;
    s.title = "ZARVEK PROJECT";
    s.width = 640;
    s.height = 400;
    s.webViewDataDir = dir / "webview";
    s.pageFiles = [](std::string_view) {
        return std::optional<EmbeddedFile>(EmbeddedFile{"/index.html", "<p>"});
    };
    s.onStarted = [&](std::shared_ptr<WindowContext> c) {
        driver.context = c;
        shell.attach(c);
        // The launcher asks from its own threads, never from the window's.
        picker = std::thread([&] {
            results.push_back(shell.PickDir("Папка для игры", (dir / "missing").string()));
            results.push_back(shell.PickDir("Папка для игры", (dir / "start").string()));
            results.push_back(shell.PickDir("Папка для игры", (dir / "start").string()));
            // After the window has gone the picker does nothing.
            results.push_back(shell.PickDir("Папка для игры", (dir / "start").string()));
        });
    };
    auto end = runWindow(std::move(s));
    picker.join();
    g_source_remove(source);
    ASSERT_TRUE(end) << end.error().text();

    ASSERT_EQ(results.size(), 4u);
    for (std::size_t i = 0; i < results.size(); ++i) {
        ASSERT_TRUE(results[i]) << i << ": " << results[i].error().text();
    }
    EXPECT_EQ(*results[0], "");  // cancelled
    EXPECT_EQ(*results[1], (dir / "start/sub").string());
    EXPECT_EQ(*results[2], "");  // the window closed under the open dialog
    EXPECT_EQ(*results[3], "");
    ASSERT_EQ(driver.seen.size(), 3u);
    for (const auto& seen : driver.seen) {
        EXPECT_EQ(seen.title, "Папка для игры");
        EXPECT_TRUE(seen.createFolders);
        EXPECT_FALSE(seen.showHidden);
        EXPECT_TRUE(seen.overTheWindow);
    }
    EXPECT_NE(driver.seen[0].currentFolder, (dir / "missing").string());
    EXPECT_EQ(driver.seen[1].currentFolder, (dir / "start").string());
}

}  // namespace
}  // namespace zarvek
