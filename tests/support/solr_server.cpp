/*
 * Runs a Java server as a child process and drives it over HTTP with libcurl. The constructor
 * builds the command line, makes a certificate if TLS is wanted, spawns the server and waits for
 * the port it prints; the destructor stops it. The other calls go through request(), many of them
 * by way of admin(), which insists on status 200, and the JSON answers are parsed into plain
 * structs. HeldRequests builds on named faults: it sets one that holds matching requests and
 * releases it by name. Failures are thrown as exceptions.
 */
#include "solr_server.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "process.h"
#include "temp_dir.h"

extern char** environ;

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

std::runtime_error failure(const std::string& what) {
  return std::runtime_error("solr test server: " + what);
}

// Encodes byte by byte and leaves only unreserved characters, so the result fits one query value
// or path segment: "a b/c" becomes "a%20b%2Fc". The unsigned char matters, as isalnum is undefined
// for negative values.
std::string url_encode(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// A libcurl callback, used for bodies and for header lines. It may be called many times per reply,
// and returning anything but the full byte count would make curl abort the transfer.
size_t append_to_string(char* data, size_t size, size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}

/// Waits for the child to exit for up to `timeout`; true if it was reaped.
bool reap(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    // An error such as ECHILD also counts as reaped: read_port() may already have collected a
    // server that died early.
    if (r == pid || (r < 0 && errno != EINTR)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

/// Reads the line "PORT n" from `fd` within `timeout`; fails early if the
/// child exits.
uint16_t read_port(int fd, pid_t pid, std::chrono::seconds timeout) {
  auto deadline = Clock::now() + timeout;
  std::string out;
  while (true) {
    // The line may arrive in pieces, such as "PORT 80" and then "81" with the line feed, so
    // nothing is parsed before the line feed is there.
    auto nl = out.find('\n');
    if (nl != std::string::npos) {
      std::string line = out.substr(0, nl);
      unsigned port = 0;
      if (std::sscanf(line.c_str(), "PORT %u", &port) == 1 && port > 0 && port <= 65535) {
        return static_cast<uint16_t>(port);
      }
      throw failure("unexpected first line on standard output: " + line);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      throw failure(fmt::format("no port reported within {} s (java -jar {})", timeout.count(),
                                TESMO_SOLR_SERVER_JAR));
    }
    pollfd pfd{fd, POLLIN, 0};
    int r = poll(&pfd, 1, static_cast<int>(std::min<long>(left.count(), 1000)));
    if (r < 0 && errno != EINTR) throw failure(std::string("poll: ") + std::strerror(errno));
    // Neither a poll slice that ran out (at most one second) nor an interrupted one is an error;
    // the deadline is checked again at the top.
    if (r <= 0) continue;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // End of output before the port line: the server failed to start.
    int status = 0;
    std::string how = "closed its standard output";
    // Collects the exit status for the message, which also reaps the child.
    if (waitpid(pid, &status, 0) == pid) {
      how = WIFEXITED(status) ? fmt::format("exited with status {}", WEXITSTATUS(status))
                              : fmt::format("was killed by signal {}", WTERMSIG(status));
    }
    throw failure("the server " + how + " before reporting its port (see its messages above)");
  }
}

constexpr const char* kKeystorePassword = "test-keystore";

// Runs keytool, failing with its messages.
void keytool(const std::vector<std::string>& args) {
  // Standard input stays at /dev/null, so a prompt from keytool meets end of file instead of
  // hanging the tests.
  ProcessOptions options;
  options.args = args;
  const ProcessResult r = run_process("/usr/bin/keytool", options);
  if (r.status != 0) throw failure("keytool failed: " + r.err + r.out);
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : ",") + part;
  return out;
}

}  // namespace

// If this throws, the destructor does not run, so each failing path after the pipes are made
// closes the descriptors itself and, once the child exists, kills and reaps it. The temporary TLS
// directory is a member and cleans up on its own.
SolrServer::SolrServer(SolrServerOptions options) {
  if (access(TESMO_SOLR_SERVER_JAR, R_OK) != 0) {
    throw failure(std::string("cannot read ") + TESMO_SOLR_SERVER_JAR + "; build the target solr_test_server");
  }
  static std::once_flag curl_once;
  // Done once per process, before any handle is made, as every server object shares curl's global
  // state.
  std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::vector<std::string> args = {"java"};
  // Options for the virtual machine must come before -jar; what follows the jar's path goes to the
  // server itself.
  args.insert(args.end(), options.java_options.begin(), options.java_options.end());
  for (const char* a : {"-jar", TESMO_SOLR_SERVER_JAR, "--watch-stdin"}) args.emplace_back(a);
  args.push_back("--port");
  args.push_back(std::to_string(options.port));
  if (options.index_dir) {
    args.push_back("--index-dir");
    args.push_back(*options.index_dir);
  }
  if (options.warming_ms != 0) {
    args.push_back("--warming-ms");
    args.push_back(std::to_string(options.warming_ms));
  }
  for (const auto& core : options.cores) {
    args.push_back("--core");
    args.push_back(core);
  }
  if (options.schema) {
    args.push_back("--schema");
    args.push_back(*options.schema);
  }
  if (options.default_field) {
    args.push_back("--default-field");
    args.push_back(*options.default_field);
  }
  if (options.log_requests) args.push_back("--log-requests");
  if (options.basic_auth) {
    // Kept as well as passed on, so that request() can send the same credentials.
    basic_auth_ = *options.basic_auth;
    args.push_back("--basic-auth");
    args.push_back(*options.basic_auth);
  }
  if (options.tls) {
    // A self-signed elliptic-curve certificate: quick to make, and its own
    // certificate authority for the client.
    tls_dir_ = std::make_shared<TempDir>();
    const std::string keystore = tls_dir_->sub("server.p12");
    // A non-empty ca_file_ also marks the server as speaking TLS: base_url() picks https by it and
    // request() sets the certificate authority.
    ca_file_ = tls_dir_->sub("ca.pem");
    keytool({"-genkeypair", "-keystore", keystore, "-storetype", "PKCS12", "-storepass",
             kKeystorePassword, "-alias", "solr", "-keyalg", "EC", "-groupname", "secp256r1",
             "-validity", "2", "-dname", "CN=localhost", "-ext", "SAN=" + join(options.tls_names)});
    // Writes the certificate alone, as PEM text because of -rfc, which curl reads as its CA file.
    // It needs the keystore made by the call above.
    keytool({"-exportcert", "-rfc", "-keystore", keystore, "-storepass", kKeystorePassword,
             "-alias", "solr", "-file", ca_file_});
    for (const char* a : {"--tls-keystore", keystore.c_str(), "--tls-keystore-password", kKeystorePassword}) {
      args.emplace_back(a);
    }
  }

  int in_pipe[2], out_pipe[2];
  // Close-on-exec keeps other children of the tests from inheriting these ends. A stray copy of
  // the writing end would keep the server's standard input open after this process has gone.
  if (pipe2(in_pipe, O_CLOEXEC) != 0) throw failure(std::string("pipe: ") + std::strerror(errno));
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    throw failure(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  // Standard error is not redirected, so the server's messages appear in the test's own output,
  // where read_port() points the reader.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Searches PATH for java, and returns the error code instead of setting errno, hence
  // strerror(rc) below.
  int rc = posix_spawnp(&pid, "java", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  // With this copy left open, read_port() would not see end of file when the server dies, and
  // would wait out its whole timeout.
  close(out_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    throw failure(std::string("cannot start java: ") + std::strerror(rc));
  }
  // Set before the port is read, since the handler below needs both members to stop the server.
  pid_ = pid;
  stdin_fd_ = in_pipe[1];
  try {
    port_ = read_port(out_pipe[0], pid_, options.start_timeout);
  } catch (...) {
    close(out_pipe[0]);
    kill(pid_, SIGKILL);
    reap(pid_, std::chrono::seconds(10));
    close(stdin_fd_);
    throw;
  }
  // Nothing reads the server's standard output after the port line; a later write to it fails
  // instead of filling the pipe and blocking.
  close(out_pipe[0]);
}

// Asks with SIGTERM first and kills after five seconds, so stopping a stuck server can take up to
// about fifteen. The check on pid_ matters because kill with 0 or a negative number reaches more
// than one process.
SolrServer::~SolrServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    if (!reap(pid_, std::chrono::seconds(5))) {
      kill(pid_, SIGKILL);
      reap(pid_, std::chrono::seconds(10));
    }
  }
  if (stdin_fd_ >= 0) close(stdin_fd_);
}

std::string SolrServer::base_url() const {
  return fmt::format("{}://{}:{}", ca_file_.empty() ? "http" : "https", host(), port_);
}

// Makes one request on a fresh curl handle. It throws only when no complete reply came, such as on
// a refused connection or a timeout; an HTTP error status is returned like any other, and the
// caller has to check it.
HttpReply SolrServer::request(const std::string& method, const std::string& target, const std::string& body,
                              const std::string& content_type) const {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) throw failure("curl_easy_init failed");
  CURL* h = curl.get();
  std::string url = base_url() + target;
  HttpReply reply;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  // Keeps curl from using signals for its timeouts, which is needed when several threads make
  // requests.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A bound on every helper request, so that a stuck server fails the test.
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
  if (!ca_file_.empty()) {
    // The helpers trust the server's own certificate whatever names it holds,
    // so that tests can give it names that do not match.
    curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (!basic_auth_.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(h, CURLOPT_USERPWD, basic_auth_.c_str());
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_to_string);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &append_to_string);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &reply.headers);
  if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    // Tells curl to expect no body. Sending HEAD as a custom request word would leave it waiting
    // for the announced bytes.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (method != "GET" && method != "HEAD") {
    // curl does not copy the body, so it must live until the transfer is done. The explicit size
    // lets it contain zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  // Removes the Expect header, which curl may otherwise add to larger bodies and then pause for
  // the server's go-ahead.
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  if (!content_type.empty()) headers = curl_slist_append(headers, ("Content-Type: " + content_type).c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  CURLcode rc = curl_easy_perform(h);
  // The list has to outlive the transfer and is freed before the check below can throw.
  curl_slist_free_all(headers);
  if (rc != CURLE_OK) throw failure(fmt::format("{} {}: {}", method, url, curl_easy_strerror(rc)));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  char* ct = nullptr;
  curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &ct);
  // The pointer belongs to the curl handle and is null when the reply has no Content-Type, so the
  // text is copied before the handle goes.
  if (ct != nullptr) reply.content_type = ct;
  return reply;
}

// Treats each status but 200 as a failure, other 2xx codes included, so callers can parse the
// returned body without a check of their own.
std::string SolrServer::admin(const std::string& method, const std::string& target,
                              const std::string& body) const {
  HttpReply reply = request(method, target, body, body.empty() ? "" : "application/json");
  if (reply.status != 200) {
    throw failure(fmt::format("{} {} answered {}: {}", method, target, reply.status, reply.body));
  }
  return reply.body;
}

std::vector<std::string> SolrServer::files(const std::string& core) const {
  auto json = nlohmann::json::parse(admin("GET", "/admin/files?core=" + url_encode(core)));
  auto out = json.get<std::vector<std::string>>();
  // The server sorts by UTF-16 code units; sort again by bytes for C++ callers.
  std::sort(out.begin(), out.end());
  return out;
}

void SolrServer::add_docs(const std::string& core, const std::string& json) const {
  // Commits in the same request, so no separate commit has to follow. The text in json is sent as
  // it stands.
  HttpReply reply = request("POST", "/solr/" + url_encode(core) + "/update/json/docs?commit=true", json,
                            "application/json");
  if (reply.status != 200) throw failure(fmt::format("adding documents answered {}: {}", reply.status, reply.body));
}

void SolrServer::clear(const std::string& core) const { admin("POST", "/admin/clear?core=" + url_encode(core)); }

// Sends only the fields that differ from zero or empty, besides nth and times, which always go.
// The body travels with the status: with status 0 a body set in the fault is not sent.
void SolrServer::set_fault(const SolrFault& fault) const {
  nlohmann::json j = {{"nth", fault.nth}, {"times", fault.times}};
  if (!fault.core.empty()) j["core"] = fault.core;
  if (!fault.handler.empty()) j["handler"] = fault.handler;
  if (fault.status != 0) {
    j["status"] = fault.status;
    j["body"] = fault.body;
  }
  if (!fault.content_type.empty()) j["content_type"] = fault.content_type;
  if (fault.body_bytes != 0) j["body_bytes"] = fault.body_bytes;
  if (fault.delay_ms != 0) j["delay_ms"] = fault.delay_ms;
  if (!fault.name.empty()) j["name"] = fault.name;
  if (fault.hold) j["hold"] = true;
  switch (fault.cut) {
    case SolrCut::None: break;
    // "none" asks for a cut before anything is sent, whereas SolrCut::None leaves the key out
    // altogether; the two must not be confused.
    case SolrCut::Immediately: j["cut"] = "none"; break;
    case SolrCut::InStatusLine: j["cut"] = "status"; break;
    case SolrCut::InHead: j["cut"] = "head"; break;
    case SolrCut::InBody: j["cut"] = "body"; break;
  }
  admin("POST", "/admin/faults", j.dump());
}

SolrFault answering(std::string core, std::string handler, int status, std::string body) {
  SolrFault fault;
  fault.core = std::move(core);
  fault.handler = std::move(handler);
  fault.status = status;
  fault.body = std::move(body);
  return fault;
}

void SolrServer::clear_faults() const { admin("DELETE", "/admin/faults"); }

void SolrServer::release(const std::string& name) const {
  admin("POST", "/admin/faults/release?name=" + url_encode(name));
}

// The waiting is done by the server, which gets the timeout in milliseconds: 5 s is sent as 5000.
// The request itself is bound by curl's limit of 60 s, so a longer timeout has no use.
SolrFaultCounts SolrServer::await_fault(const std::string& name, uint64_t arrived, uint64_t answered,
                                        std::chrono::seconds timeout) const {
  const auto counts = nlohmann::json::parse(
      admin("GET", fmt::format("/admin/faults/wait?name={}&arrived={}&answered={}&timeout_ms={}",
                               url_encode(name), arrived, answered,
                               std::chrono::milliseconds(timeout).count())));
  return {counts.at("arrived").get<uint64_t>(), counts.at("answered").get<uint64_t>()};
}

HeldRequests::HeldRequests(const SolrServer& solr, SolrFault fault) : solr_(solr) {
  static std::atomic<unsigned> made{0};
  // The counter is atomic and shared by the whole process, so names such as held-1 and held-2
  // never repeat, even across servers or threads. A name or hold flag set by the caller is
  // overwritten.
  name_ = fmt::format("held-{}", ++made);
  fault.name = name_;
  fault.hold = true;
  solr_.set_fault(fault);
}

HeldRequests::~HeldRequests() {
  // Releases even if the test failed halfway, so no request stays held. An exception leaving a
  // destructor would end the process, so it is caught.
  try {
    release();
  } catch (const std::exception&) {
    // The server has gone, and with it what it held.
  }
}

void HeldRequests::await_arrived(uint64_t n) const { solr_.await_fault(name_, n); }

void HeldRequests::release() const { solr_.release(name_); }

// Releases first, since held requests get no answer before that. It then reads how many have
// arrived and waits for as many answers: with 3 arrived, until 3 are answered. Requests that
// arrive after that reading are not waited for.
SolrFaultCounts HeldRequests::release_and_await_answers() const {
  release();
  const SolrFaultCounts seen = solr_.await_fault(name_, 0);
  return solr_.await_fault(name_, seen.arrived, seen.arrived);
}

// Helper calls connect too: request() uses a new curl handle, and so a new connection, each time,
// also for this question.
uint64_t SolrServer::connections() const {
  return nlohmann::json::parse(admin("GET", "/admin/stats")).at("connections").get<uint64_t>();
}

uint64_t SolrServer::requests(const std::string& core) const {
  auto stats = nlohmann::json::parse(admin("GET", "/admin/stats"));
  const auto& counts = stats.at("requests");
  // An unknown core is an error rather than 0, so a misspelt name cannot pass for a core without
  // requests.
  if (!counts.contains(core)) throw failure("unknown core " + core);
  return counts.at(core).get<uint64_t>();
}

std::vector<SolrLoggedRequest> SolrServer::request_log() const {
  auto json = nlohmann::json::parse(admin("GET", "/admin/requests"));
  auto text = [](const nlohmann::json& entry, const char* key) {
    const auto& v = entry.at(key);
    // A null becomes an empty string, while a missing key makes at() throw.
    return v.is_null() ? std::string() : v.get<std::string>();
  };
  std::vector<SolrLoggedRequest> out;
  for (const auto& e : json) {
    // Filled by position, so the order must match the members of SolrLoggedRequest; the first six
    // are all strings, and a swap would still compile.
    out.push_back({text(e, "method"), text(e, "target"), text(e, "core"), text(e, "handler"),
                   text(e, "content_type"), text(e, "body"), e.value("body_truncated", false)});
  }
  return out;
}

void SolrServer::clear_request_log() const { admin("DELETE", "/admin/requests"); }

// Collects the "file" value of each document posted to the core, from the request log. Duplicates
// stay, so a file sent twice is listed twice. Each logged body must be a complete JSON array whose
// documents have "file" as a string; a body cut short fails to parse and throws.
std::vector<std::string> sent_files(const SolrServer& solr, const std::string& core) {
  std::vector<std::string> files;
  for (const auto& request : solr.request_log()) {
    if (request.core != core || request.handler != "update/json/docs") continue;
    for (const auto& doc : nlohmann::json::parse(request.body)) files.push_back(doc["file"]);
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace testing_support
