#pragma once
// One content's partial download: the file named by its hash in the download folder, the SHA-256 of
// what it holds, and the verdicts on the server's answers. The engine feeds it one attempt after the
// other; each step (the answer's head, a block of the body, the end) can be judged on its own.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/file_io.h"

namespace zarvek {

struct HttpResponseHead;

class PartialFileSink {
  public:
    // `path` lies below `root` (the game folder) and is reached from it without following a link.
    PartialFileSink(std::filesystem::path root, std::filesystem::path path, std::int64_t size,
                    std::string hash);

    // Opens the partial file (created when missing) and hashes what it already holds; a file longer
    // than the content starts over.
    Status open(const CancelToken& cancel);

    // The bytes the file holds, all of them already hashed.
    std::int64_t have() const { return have_; }
    std::int64_t size() const { return size_; }
    // Where the request should resume: nothing for a file that starts from its first byte.
    std::optional<std::int64_t> resumeFrom() const;

    // The verdict on the answer's head: 200 (a range ignored starts the file over), a 206 that resumes
    // exactly where the file ends, or the error to retry or give up on.
    Status onHead(const HttpResponseHead& head);
    // A block of the body, written after what the file holds. More than the content has empties the
    // file and fails with errHashMismatch.
    Status write(std::string_view block);
    // The same for a large block (a stretch copied from an old copy): it is written on a helper thread
    // while this one hashes it, so the copy costs the longer of the two instead of their sum.
    Status writeOverlapped(const CancelToken& cancel, std::string_view block);
    // After the body: the content must be complete and its hash right (a wrong one empties the file);
    // then the file is closed, ready to be placed.
    Status finish();

  private:
    Status restart();

    std::filesystem::path root_;
    std::filesystem::path path_;
    std::int64_t size_;
    std::string hash_;
    File file_;
    Sha256 sha_;
    std::int64_t have_ = 0;
    // Where the written bytes not yet handed to the disk begin: the disk writes while the network
    // delivers, so the flush before the index is saved finds little left to do.
    std::int64_t writebackFrom_ = 0;
};

}  // namespace zarvek
