#pragma once
// A small static web server on 127.0.0.1 for the download benchmark: GET with keep-alive and
// "Range: bytes=N-", files sent with sendfile. One thread per connection.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

class StaticServer {
  public:
    explicit StaticServer(std::filesystem::path root);
    ~StaticServer();
    StaticServer(const StaticServer&) = delete;
    StaticServer& operator=(const StaticServer&) = delete;

    int port() const { return port_; }

  private:
    void acceptLoop();
    void serve(int fd);

    std::filesystem::path root_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mu_;
    std::vector<int> connections_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};
