#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/file.h"
#include "base/json.h"
#include "content/launcher_info.h"
#include "content/signed.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace zarvek {
namespace {

using testing::runProgram;
using testing::TempDir;

class PublishLauncher : public ::testing::Test {
  protected:
    // A failed assertion here keeps the test body from running. keygen prints the public key on
    // stdout, which is how pubkey comes to match key.pem.
    void SetUp() override {
        auto keygen = runProgram(ZARVEK_PUBLISH_EXE, {"keygen", "--out", (dir / "key.pem").string()});
        ASSERT_EQ(keygen.exitCode, 0) << keygen.err;
        pubkey = *ParsePublicKey(keygen.out);
        exe = dir / "ZarvekLauncher";
        auto patched = runProgram(ZARVEK_PUBLISH_EXE, {"defaults", "--exe", ZARVEK_LAUNCHER_EXE, "--out",
                                                       exe.string(), "--version", "2.0", "--no-setup"});
        ASSERT_EQ(patched.exitCode, 0) << patched.err;
    }
    testing::ProgramResult publish(const std::string& version) {
        return runProgram(ZARVEK_PUBLISH_EXE,
                          {"launcher", "--key", (dir / "key.pem").string(), "--exe", exe.string(),
                           "--version", version, "--url", "ZarvekLauncher-2.0.exe", "--notes", "Исправления",
                           "--required", "--out", (dir / "launcher.json").string()});
    }

    TempDir dir;
    PublicKey pubkey;
    std::filesystem::path exe;
};

TEST_F(PublishLauncher, DescribesTheBuildWithItsSizeAndDigest) {
    auto r = publish("2.0");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto opened = Open<LauncherInfo>("launcher", *readFile(dir / "launcher.json"), pubkey);
    ASSERT_TRUE(opened);
    const LauncherInfo& info = *opened;
    auto bytes = *readFile(exe);
    EXPECT_EQ(info.Version, "2.0");
    EXPECT_EQ(info.URL, "ZarvekLauncher-2.0.exe");
    EXPECT_EQ(info.Size, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(info.Hash, sha256Hex(bytes));
    EXPECT_EQ(info.Notes, "Исправления");
    EXPECT_TRUE(info.Required);
}

TEST_F(PublishLauncher, RefusesABuildOfAnotherVersion) {
    auto r = publish("2.1");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("версия \"2.0\", а не \"2.1\""), std::string::npos) << r.err;
    // dir is new for each test, so a file here could come only from this refused run.
    EXPECT_FALSE(std::filesystem::exists(dir / "launcher.json"));
}

}  // namespace
}  // namespace zarvek
