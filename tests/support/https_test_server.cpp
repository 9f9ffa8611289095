/*
 * Runs a loopback TLS server for tests. The constructor makes a self-signed certificate, writes it
 * out for clients to trust, binds an ephemeral port and starts one thread in Serve. Serve accepts
 * one connection at a time and passes it to HandleConnection, which reads the request head,
 * answers from the routes, then the handler, then a 404, and closes. Routes, handler, request log,
 * session count and busy_ are shared with the test thread under mutex_, and idle_ signals when
 * serving stops.
 */
#include "tests/support/https_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace test_support {

namespace {

bool MakeCertificate(SSL_CTX* context, const std::filesystem::path& ca_file) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) return false;
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                             0);
  // Setting the issuer to the subject makes it self-signed, and the CA flag lets clients use it
  // directly as their CA file.
  X509_set_issuer_name(cert, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  bool ok = X509_sign(cert, key, EVP_sha256()) > 0 && SSL_CTX_use_certificate(context, cert) == 1 &&
            SSL_CTX_use_PrivateKey(context, key) == 1;
  if (ok) {
    std::FILE* file = std::fopen(ca_file.c_str(), "wb");
    ok = file != nullptr && PEM_write_X509(file, cert) == 1;
    if (file != nullptr) std::fclose(file);
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

const char* Reason(uint32_t status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// SSL_write may take less than asked, so this loops on the remainder in chunks of at most 1 MiB,
// which keeps the int length in range, and fails on the first non-positive return.
bool WriteAll(SSL* ssl, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    int n = SSL_write(ssl, data.data() + done, static_cast<int>(std::min<size_t>(data.size() - done, 1 << 20)));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

HttpsTestServer::HttpsTestServer(const std::filesystem::path& folder) : ca_file_(folder / "test-ca.pem") {
  // A client that hangs up mid-body must not end the test process.
  signal(SIGPIPE, SIG_IGN);
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  // Stored before the checks so the destructor frees it on every path; an early return leaves
  // listen_fd_ at -1, so ok() reports false.
  ssl_context_ = context;
  if (context == nullptr || !MakeCertificate(context, ca_file_)) return;

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed port asks the kernel for a free one, which getsockname reads back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    return;
  }
  listen_fd_ = fd;
  port_ = ntohs(address.sin_port);
  // Started last, because Serve reads listen_fd_.
  thread_ = std::thread([this] { Serve(); });
}

// stopping_ ends Serve within one 50 ms poll and ends any stall; joining before closing keeps the
// socket open while Serve uses it.
HttpsTestServer::~HttpsTestServer() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ssl_context_));
}

std::string HttpsTestServer::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

void HttpsTestServer::Route(const std::string& path, Response response) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_[path] = std::move(response);
}

void HttpsTestServer::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<std::string> HttpsTestServer::Requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

int HttpsTestServer::ResumedSessions() {
  std::lock_guard<std::mutex> lock(mutex_);
  return resumed_sessions_;
}

// busy_ covers a connection being served, and the zero-timeout poll catches one the client made
// but Serve has not accepted. While one is queued, the lock is dropped for 1 ms so Serve can take
// it.
void HttpsTestServer::FinishAndForgetRequests() {
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return !busy_; });
    // A connection the client has made but this server has not taken yet.
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) {
      requests_ = {};
      return;
    }
    lock.unlock();
    usleep(1000);
  }
}

void HttpsTestServer::Serve() {
  const auto set_busy = [this](bool busy) {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_ = busy;
    if (!busy) idle_.notify_all();
  };
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    set_busy(true);  // before the accept takes the connection out of the queue
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      HandleConnection(fd);
      close(fd);
    }
    set_busy(false);
  }
}

void HttpsTestServer::HandleConnection(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ssl_context_));
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    return;
  }
  if (SSL_session_reused(ssl) == 1) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++resumed_sessions_;
  }
  std::string request;
  char buffer[4096];
  // Reads until the blank line that ends the headers, or until 64 KiB; any body stays unread.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    int n = SSL_read(ssl, buffer, sizeof(buffer));
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
  }
  std::string path;
  // For example, 'GET /a HTTP/1.1' gives '/a'. Without a second space, npos makes substr run to
  // the end, and with no space at all an empty path is logged.
  size_t first_space = request.find(' ');
  if (first_space != std::string::npos) {
    size_t second = request.find(' ', first_space + 1);
    path = request.substr(first_space + 1, second - first_space - 1);
  }
  Response response;
  {
    // The handler runs under mutex_, so calling Route, SetHandler, Requests or ResumedSessions
    // from it would deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(path);
    auto it = routes_.find(path);
    if (it != routes_.end()) {
      response = it->second;
    } else if (handler_) {
      response = handler_(path);
    } else {
      response.status = 404;
      response.body = "{\"message\":\"Not Found\"}";
    }
  }
  if (!response.raw.empty()) {
    if (WriteAll(ssl, response.raw)) SSL_shutdown(ssl);
    SSL_free(ssl);
    return;
  }
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) + "\r\n";
  for (const std::string& header : response.headers) head += header + "\r\n";
  if (response.send_content_length) head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  bool ok = WriteAll(ssl, head);
  // A stall keeps busy_ set until destruction, so FinishAndForgetRequests waits that long, and the
  // body is never sent.
  if (ok && response.stall_after_headers) {
    while (!stopping_) usleep(10000);
    ok = false;
  }
  if (ok) ok = WriteAll(ssl, response.body);
  if (ok) SSL_shutdown(ssl);
  SSL_free(ssl);
}

}  // namespace test_support
