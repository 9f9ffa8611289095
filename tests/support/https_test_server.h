#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// A small HTTPS server on 127.0.0.1 (ephemeral port) for tests of code that
// talks to web services. Its self-signed certificate is made at start-up
// and written to ca_file() for the client to trust. One connection at a
// time, one request per connection.
class HttpsTestServer {
 public:
  struct Response {
    uint32_t status = 200;
    std::string body;
    std::vector<std::string> headers;  // "Name: value"
    bool send_content_length = true;
    bool stall_after_headers = false;  // send headers, then hold the body until the server stops
    std::string raw;  // when not empty, sent as it stands in place of all of the above
  };
  using Handler = std::function<Response(const std::string& path)>;

  explicit HttpsTestServer(const std::filesystem::path& folder);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  bool ok() const { return listen_fd_ >= 0; }
  uint16_t port() const { return port_; }
  std::string base_url() const;  // "https://127.0.0.1:<port>"
  const std::filesystem::path& ca_file() const { return ca_file_; }

  // Paths without a route answer 404.
  void Route(const std::string& path, Response response);
  void SetHandler(Handler handler);
  // Paths requested so far, in order.
  std::vector<std::string> Requests();
  // Connections that resumed an earlier TLS session.
  int ResumedSessions();
  // Waits until every connection made so far is answered and closed, then
  // forgets the paths requested: a fuzz input's requests leave nothing
  // behind for the next.
  void FinishAndForgetRequests();

 private:
  void Serve();
  void HandleConnection(int fd);

  std::filesystem::path ca_file_;
  void* ssl_context_ = nullptr;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable idle_;
  bool busy_ = false;  // a connection is waiting to be taken or being served
  std::map<std::string, Response> routes_;
  Handler handler_;
  std::vector<std::string> requests_;
  int resumed_sessions_ = 0;
  std::thread thread_;
};

}  // namespace test_support
