package tesmo.solrserver;

import java.io.ByteArrayOutputStream;
import java.io.EOFException;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.TreeMap;

/** One parsed HTTP/1.x request: request line, headers and the whole body. */
final class HttpRequest {
  /** Largest request body accepted; bigger ones answer 413. */
  static final long MAX_BODY = 1L << 30;
  private static final int MAX_LINE = 1 << 16;
  private static final int MAX_HEADERS = 200;

  /** A request that cannot be read; answered with {@code status} and then the connection closes. */
  static final class BadRequest extends Exception {
    private static final long serialVersionUID = 1L;
    final int status;

    BadRequest(int status, String message) {
      super(message);
      this.status = status;
    }
  }

  final String method;
  final String target;
  final String version;
  final String path;
  final String rawQuery;
  final Map<String, String> headers; // lower-case names; repeated headers joined with ", "
  byte[] body = new byte[0];

  private HttpRequest(String method, String target, String version, Map<String, String> headers) {
    this.method = method;
    this.target = target;
    this.version = version;
    this.headers = headers;
    String t = target;
    // Absolute-form targets ("http://host:port/path") carry the path after the authority.
    if (t.startsWith("http://") || t.startsWith("https://")) {
      int slash = t.indexOf('/', t.indexOf("//") + 2);
      t = slash < 0 ? "/" : t.substring(slash);
    }
    int q = t.indexOf('?');
    int hash = t.indexOf('#');
    if (hash >= 0) t = t.substring(0, hash);
    this.path = q < 0 ? t : t.substring(0, q);
    this.rawQuery = q < 0 ? "" : t.substring(q + 1);
  }

  String header(String name) {
    return headers.get(name.toLowerCase(Locale.ROOT));
  }

  /** Whether the client asks to keep the connection open after this request. */
  boolean keepAlive() {
    String c = header("connection");
    String conn = c == null ? "" : c.toLowerCase(Locale.ROOT);
    if (version.equals("HTTP/1.0")) return conn.contains("keep-alive");
    return !conn.contains("close");
  }

  /**
   * Reads the next request from {@code in}. Returns null when the client closed
   * the connection cleanly before sending anything. Sends "100 Continue" on
   * {@code out} when the client waits for it before sending the body.
   */
  static HttpRequest read(InputStream in, OutputStream out) throws IOException, BadRequest {
    String line = readLine(in, true);
    // Tolerate empty lines between requests, as HTTP/1.1 asks servers to.
    while (line != null && line.isEmpty()) line = readLine(in, true);
    if (line == null) return null;
    String[] parts = line.split(" ", -1);
    if (parts.length != 3 || parts[0].isEmpty() || parts[1].isEmpty() || !parts[2].startsWith("HTTP/1.")) {
      throw new BadRequest(400, "malformed request line");
    }
    Map<String, String> headers = new TreeMap<>();
    for (int n = 0;; ++n) {
      String h = readLine(in, false);
      if (h.isEmpty()) break;
      if (n >= MAX_HEADERS) throw new BadRequest(431, "too many headers");
      int colon = h.indexOf(':');
      if (colon <= 0) throw new BadRequest(400, "malformed header line");
      String name = h.substring(0, colon).trim().toLowerCase(Locale.ROOT);
      String value = h.substring(colon + 1).trim();
      headers.merge(name, value, (a, b) -> a + ", " + b);
    }
    HttpRequest req = new HttpRequest(parts[0], parts[1], parts[2], headers);
    String te = req.header("transfer-encoding");
    String cl = req.header("content-length");
    boolean chunked = te != null && te.toLowerCase(Locale.ROOT).contains("chunked");
    if ((chunked || cl != null) && "100-continue".equalsIgnoreCase(req.header("expect"))) {
      out.write("HTTP/1.1 100 Continue\r\n\r\n".getBytes(StandardCharsets.US_ASCII));
      out.flush();
    }
    if (chunked) {
      req.body = readChunked(in);
    } else if (cl != null) {
      long length;
      try {
        length = Long.parseLong(cl.trim());
      } catch (NumberFormatException e) {
        throw new BadRequest(400, "invalid Content-Length");
      }
      if (length < 0) throw new BadRequest(400, "invalid Content-Length");
      if (length > MAX_BODY) throw new BadRequest(413, "request body too large");
      req.body = readExactly(in, (int) length);
    }
    return req;
  }

  private static byte[] readChunked(InputStream in) throws IOException, BadRequest {
    ByteArrayOutputStream body = new ByteArrayOutputStream();
    while (true) {
      String sizeLine = readLine(in, false);
      int semi = sizeLine.indexOf(';');
      String hex = (semi < 0 ? sizeLine : sizeLine.substring(0, semi)).trim();
      long size;
      try {
        size = Long.parseLong(hex, 16);
      } catch (NumberFormatException e) {
        throw new BadRequest(400, "invalid chunk size");
      }
      if (size < 0 || body.size() + size > MAX_BODY) throw new BadRequest(413, "request body too large");
      if (size == 0) break;
      body.write(readExactly(in, (int) size));
      if (!readLine(in, false).isEmpty()) throw new BadRequest(400, "missing line end after chunk");
    }
    // Trailer fields, if any, end with an empty line.
    while (!readLine(in, false).isEmpty()) {
      // ignored
    }
    return body.toByteArray();
  }

  private static byte[] readExactly(InputStream in, int n) throws IOException {
    byte[] buf = new byte[n];
    int off = 0;
    while (off < n) {
      int r = in.read(buf, off, n - off);
      if (r < 0) throw new EOFException("connection closed inside the request body");
      off += r;
    }
    return buf;
  }

  /**
   * Reads one line ending in CRLF or LF, without the line end. At the end of
   * the stream returns null if {@code eofOk} and nothing was read, else fails.
   */
  private static String readLine(InputStream in, boolean eofOk) throws IOException, BadRequest {
    ByteArrayOutputStream line = new ByteArrayOutputStream(128);
    while (true) {
      int b = in.read();
      if (b < 0) {
        if (eofOk && line.size() == 0) return null;
        throw new EOFException("connection closed inside the request head");
      }
      if (b == '\n') break;
      if (line.size() >= MAX_LINE) throw new BadRequest(431, "header line too long");
      line.write(b);
    }
    byte[] bytes = line.toByteArray();
    int len = bytes.length;
    if (len > 0 && bytes[len - 1] == '\r') --len;
    return new String(bytes, 0, len, StandardCharsets.ISO_8859_1);
  }

  /** Decodes an application/x-www-form-urlencoded text into its parameters, in order. */
  static Map<String, List<String>> parseForm(String text) {
    Map<String, List<String>> params = new LinkedHashMap<>();
    if (text.isEmpty()) return params;
    for (String pair : text.split("&")) {
      if (pair.isEmpty()) continue;
      int eq = pair.indexOf('=');
      String name = decode(eq < 0 ? pair : pair.substring(0, eq));
      String value = eq < 0 ? "" : decode(pair.substring(eq + 1));
      params.computeIfAbsent(name, k -> new ArrayList<>()).add(value);
    }
    return params;
  }

  /**
   * Percent-decodes form text ('+' is a space) into UTF-8 text. The request
   * line is read as ISO-8859-1, so raw UTF-8 bytes in it come back whole; a
   * '%' without two hex digits stays as it stands.
   */
  static String decode(String s) {
    return percentDecode(s, true);
  }

  private static String percentDecode(String s, boolean plusIsSpace) {
    byte[] raw = s.getBytes(StandardCharsets.ISO_8859_1);
    ByteArrayOutputStream out = new ByteArrayOutputStream(raw.length);
    for (int i = 0; i < raw.length; ++i) {
      byte b = raw[i];
      if (b == '+' && plusIsSpace) {
        out.write(' ');
      } else if (b == '%' && i + 2 < raw.length && hex(raw[i + 1]) >= 0 && hex(raw[i + 2]) >= 0) {
        out.write(hex(raw[i + 1]) * 16 + hex(raw[i + 2]));
        i += 2;
      } else {
        out.write(b);
      }
    }
    return new String(out.toByteArray(), StandardCharsets.UTF_8);
  }

  private static int hex(byte b) {
    if (b >= '0' && b <= '9') return b - '0';
    if (b >= 'a' && b <= 'f') return b - 'a' + 10;
    if (b >= 'A' && b <= 'F') return b - 'A' + 10;
    return -1;
  }

  /** The request target as UTF-8 text (it was read as ISO-8859-1). */
  String targetText() {
    return new String(target.getBytes(StandardCharsets.ISO_8859_1), StandardCharsets.UTF_8);
  }

  /** Percent-decodes a path segment ('+' stays a plus sign there). */
  static String decodePath(String s) {
    return percentDecode(s, false);
  }
}
