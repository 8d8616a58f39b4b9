// A minimal HTTP/1.1 sink on 127.0.0.1 that reads every request, discards its
// body and answers 200 with a small JSON status. A search (a path with
// "/select") gets an empty page whose nextCursorMark is the cursorMark sent,
// which ends a cursor walk at once: the sink holds no documents. It prints
// "PORT <n>" once it listens and serves until killed. One thread per
// connection, keep-alive.
//
// usage: sink [--hold-ms MS]   holds every answer MS milliseconds, as a
//                              remote Solr takes time for each request

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <chrono>
#include <thread>

namespace {

long hold_ms = 0;

constexpr char kAnswer[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 41\r\n\r\n"
    "{\"responseHeader\":{\"status\":0,\"QTime\":0}}";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The decoded value of the query parameter `name` in the request line, or "*".
std::string query_value(const std::string& request_line, const std::string& name) {
  const size_t query = request_line.find('?');
  const size_t end = request_line.find(' ', query == std::string::npos ? 0 : query);
  if (query == std::string::npos) return "*";
  for (size_t at = query + 1; at < end;) {
    size_t next = request_line.find('&', at);
    if (next == std::string::npos || next > end) next = end;
    if (request_line.compare(at, name.size() + 1, name + "=") == 0) {
      std::string value;
      for (size_t i = at + name.size() + 1; i < next; ++i) {
        const char c = request_line[i];
        if (c == '%' && i + 2 < next && hex_value(request_line[i + 1]) >= 0 &&
            hex_value(request_line[i + 2]) >= 0) {
          value += static_cast<char>(hex_value(request_line[i + 1]) * 16 +
                                     hex_value(request_line[i + 2]));
          i += 2;
        } else {
          value += c == '+' ? ' ' : c;
        }
      }
      return value;
    }
    at = next + 1;
  }
  return "*";
}

// The empty page that answers a search; the cursor is quoted as a JSON string.
std::string empty_page(const std::string& cursor) {
  std::string quoted;
  for (const char c : cursor) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  const std::string body =
      "{\"responseHeader\":{\"status\":0,\"QTime\":0},"
      "\"response\":{\"numFound\":0,\"start\":0,\"docs\":[]},\"nextCursorMark\":\"" +
      quoted + "\"}";
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Serves one connection until the peer closes it.
void serve(int fd) {
  std::string buffer;
  char chunk[1 << 16];
  for (;;) {
    size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) {
        ::close(fd);
        return;
      }
      buffer.append(chunk, static_cast<size_t>(n));
    }
    const std::string head = buffer.substr(0, head_end);
    buffer.erase(0, head_end + 4);
    size_t length = 0;
    for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
      const char* line = head.c_str() + at + 2;
      if (strncasecmp(line, "content-length:", 15) == 0) length = std::strtoull(line + 15, nullptr, 10);
    }
    while (buffer.size() < length) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) {
        ::close(fd);
        return;
      }
      buffer.append(chunk, static_cast<size_t>(n));
    }
    buffer.erase(0, length);
    if (hold_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
    const std::string request_line = head.substr(0, head.find("\r\n"));
    const bool search = request_line.find("/select") != std::string::npos;
    const std::string page = search ? empty_page(query_value(request_line, "cursorMark")) : "";
    if (search ? !write_all(fd, page.data(), page.size())
               : !write_all(fd, kAnswer, sizeof kAnswer - 1)) {
      ::close(fd);
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--hold-ms") == 0) {
    hold_ms = std::atol(argv[2]);
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: sink [--hold-ms MS]\n");
    return 2;
  }
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0) {
    std::perror("sink");
    return 1;
  }
  socklen_t size = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  std::printf("PORT %u\n", ntohs(address.sin_port));
  std::fflush(stdout);
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    std::thread(serve, fd).detach();
  }
}
