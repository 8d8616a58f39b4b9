package tesmo.solrserver;

import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;

/** A complete HTTP response, written in one piece or cut short on purpose. */
final class HttpResponse {
  static final String JSON = "application/json;charset=utf-8";
  static final String HTML = "text/html;charset=iso-8859-1";

  static final Map<Integer, String> REASONS = Map.ofEntries(
      Map.entry(100, "Continue"), Map.entry(200, "OK"), Map.entry(201, "Created"),
      Map.entry(202, "Accepted"), Map.entry(204, "No Content"), Map.entry(206, "Partial Content"),
      Map.entry(301, "Moved Permanently"), Map.entry(302, "Found"), Map.entry(304, "Not Modified"),
      Map.entry(400, "Bad Request"), Map.entry(401, "Unauthorized"), Map.entry(403, "Forbidden"),
      Map.entry(404, "Not Found"), Map.entry(405, "Method Not Allowed"), Map.entry(409, "Conflict"),
      Map.entry(413, "Payload Too Large"), Map.entry(415, "Unsupported Media Type"),
      Map.entry(429, "Too Many Requests"), Map.entry(431, "Request Header Fields Too Large"),
      Map.entry(500, "Internal Server Error"), Map.entry(501, "Not Implemented"),
      Map.entry(502, "Bad Gateway"), Map.entry(503, "Service Unavailable"),
      Map.entry(504, "Gateway Timeout"));

  final int status;
  final String contentType; // null: no Content-Type header
  final byte[] body;
  /** Header lines sent besides Content-Type, Content-Length and Connection. */
  private final List<String> extraHeaders = new ArrayList<>();

  HttpResponse(int status, String contentType, byte[] body) {
    this.status = status;
    this.contentType = contentType;
    this.body = body;
  }

  HttpResponse(int status, String contentType, String body) {
    this(status, contentType, body.getBytes(StandardCharsets.UTF_8));
  }

  /** Adds a header line such as "WWW-Authenticate: Basic realm=\"solr\"". */
  HttpResponse header(String line) {
    extraHeaders.add(line);
    return this;
  }

  /** Status codes that never carry a body or a Content-Length. */
  private boolean bodiless() {
    return status == 204 || status == 304 || (status >= 100 && status < 200);
  }

  /**
   * Bodies larger than this go out in chunks when the client speaks HTTP/1.1,
   * as Solr's servlet container does once a response outgrows its buffer.
   */
  static final int CHUNK_THRESHOLD = 32 * 1024;
  private static final int CHUNK_SIZE = 8 * 1024;

  private List<String> headLines(boolean close, boolean chunked) {
    List<String> lines = new ArrayList<>();
    lines.add("HTTP/1.1 " + status + " " + REASONS.getOrDefault(status, "Unknown"));
    lines.addAll(extraHeaders);
    if (contentType != null && !bodiless()) lines.add("Content-Type: " + contentType);
    if (chunked) {
      lines.add("Transfer-Encoding: chunked");
    } else if (!bodiless()) {
      lines.add("Content-Length: " + body.length);
    }
    if (close) lines.add("Connection: close");
    return lines;
  }

  /**
   * Writes the whole response; with {@code mayChunk} a large body is sent
   * with chunked transfer coding, otherwise with a Content-Length.
   */
  void write(OutputStream out, boolean close, boolean headRequest, boolean mayChunk) throws IOException {
    boolean chunked = mayChunk && !bodiless() && body.length > CHUNK_THRESHOLD;
    StringBuilder head = new StringBuilder();
    for (String l : headLines(close, chunked)) head.append(l).append("\r\n");
    head.append("\r\n");
    out.write(head.toString().getBytes(StandardCharsets.ISO_8859_1));
    if (!bodiless() && !headRequest) {
      if (chunked) {
        for (int off = 0; off < body.length; off += CHUNK_SIZE) {
          int n = Math.min(CHUNK_SIZE, body.length - off);
          out.write((Integer.toHexString(n) + "\r\n").getBytes(StandardCharsets.US_ASCII));
          out.write(body, off, n);
          out.write(CRLF);
        }
        out.write("0\r\n\r\n".getBytes(StandardCharsets.US_ASCII));
      } else {
        out.write(body);
      }
    }
    out.flush();
  }

  private static final byte[] CRLF = {'\r', '\n'};

  void write(OutputStream out, boolean close, boolean headRequest) throws IOException {
    write(out, close, headRequest, false);
  }

  /** Where a response cut short by the fault mode stops. */
  enum Cut {
    /** Before the first byte. */
    NONE,
    /** Inside the status line. */
    STATUS,
    /** After the status line and all header lines, before the empty line that ends the head. */
    HEAD,
    /** After the whole head and the first half of the body. */
    BODY
  }

  /** Writes only a part of the response, for the fault mode; the caller then closes the connection. */
  void writeCut(OutputStream out, Cut cut) throws IOException {
    List<String> lines = headLines(false, false);
    StringBuilder head = new StringBuilder();
    switch (cut) {
      case NONE:
        break;
      case STATUS:
        head.append(lines.get(0), 0, "HTTP/1.1 2".length());
        break;
      case HEAD:
        for (String l : lines) head.append(l).append("\r\n");
        break;
      case BODY:
        for (String l : lines) head.append(l).append("\r\n");
        head.append("\r\n");
        break;
    }
    out.write(head.toString().getBytes(StandardCharsets.ISO_8859_1));
    if (cut == Cut.BODY && !bodiless()) out.write(body, 0, body.length / 2);
    out.flush();
  }
}
