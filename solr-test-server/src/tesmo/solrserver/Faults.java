package tesmo.solrserver;

import com.fasterxml.jackson.databind.JsonNode;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Iterator;
import java.util.List;
import java.util.Set;

/**
 * Faults injected for tests. Each fault matches the requests to one core (or
 * to any core) and optionally one handler, counts the matching requests from
 * the moment it is set, starting at 1, and acts on the requests numbered
 * {@code nth} to {@code nth + times - 1} ({@code times} 0: every request from
 * {@code nth} on). Its actions: wait {@code delayMs} before handling the
 * request; answer {@code status} with {@code body} instead of handling it;
 * or handle the request and then cut the response short and close the
 * connection ({@code cut} "none", "status", "head" or "body", see
 * {@link HttpResponse.Cut}). With {@code bodyBytes} the answer's body is
 * {@code body} repeated to that many bytes, streamed in chunks without
 * being held, for answers larger than a client should take.
 */
final class Faults {
  static final class Fault {
    final String core; // null: requests to any core
    final String handler; // null: any handler
    final long nth;
    final long times;
    final long delayMs;
    final int status; // 0: no answer of its own
    final String body;
    final String contentType;
    final HttpResponse.Cut cut; // null: the response is sent whole
    final long bodyBytes; // 0: the body is {@code body} as it is
    long seen;

    Fault(String core, String handler, long nth, long times, long delayMs, int status, String body,
        String contentType, HttpResponse.Cut cut, long bodyBytes) {
      this.core = core;
      this.handler = handler;
      this.nth = nth;
      this.times = times;
      this.delayMs = delayMs;
      this.status = status;
      this.body = body;
      this.contentType = contentType;
      this.cut = cut;
      this.bodyBytes = bodyBytes;
    }

    boolean expired() {
      return times != 0 && seen >= nth + times - 1;
    }

    /** Sends the answer of a fault with a status. */
    void answer(OutputStream out, boolean close, boolean headRequest) throws IOException {
      if (bodyBytes == 0) {
        new HttpResponse(status, contentType, body).write(out, close, headRequest);
        return;
      }
      StringBuilder head = new StringBuilder(
          "HTTP/1.1 " + status + " " + HttpResponse.REASONS.getOrDefault(status, "Unknown"));
      head.append("\r\n");
      if (contentType != null) head.append("Content-Type: ").append(contentType).append("\r\n");
      head.append("Transfer-Encoding: chunked\r\n");
      if (close) head.append("Connection: close\r\n");
      head.append("\r\n");
      out.write(head.toString().getBytes(StandardCharsets.ISO_8859_1));
      if (!headRequest) {
        byte[] piece = body.getBytes(StandardCharsets.UTF_8);
        byte[] chunk = new byte[64 * 1024];
        for (int i = 0; i < chunk.length; i++) chunk[i] = piece[i % piece.length];
        for (long left = bodyBytes; left > 0;) {
          int n = (int) Math.min(chunk.length, left);
          out.write((Integer.toHexString(n) + "\r\n").getBytes(StandardCharsets.US_ASCII));
          out.write(chunk, 0, n);
          out.write(CRLF);
          left -= n;
        }
        out.write("0\r\n\r\n".getBytes(StandardCharsets.US_ASCII));
      }
      out.flush();
    }
  }

  private static final byte[] CRLF = {'\r', '\n'};

  /** What to do with one request. */
  static final class Action {
    long delayMs;
    Fault answer; // a fault with a status or a cut, or null
  }

  private static final Set<String> KEYS =
      Set.of("core", "handler", "nth", "times", "delay_ms", "status", "body", "content_type", "cut",
          "body_bytes");

  private final List<Fault> faults = new ArrayList<>();

  /** Parses a fault from its JSON form (see the README); throws IllegalArgumentException when invalid. */
  static Fault parse(JsonNode j) {
    if (j == null || !j.isObject()) throw new IllegalArgumentException("a fault is a JSON object");
    for (Iterator<String> it = j.fieldNames(); it.hasNext();) {
      String k = it.next();
      if (!KEYS.contains(k)) throw new IllegalArgumentException("unknown fault key '" + k + "'");
    }
    String core = text(j, "core");
    String handler = text(j, "handler");
    long nth = j.has("nth") ? j.get("nth").asLong(-1) : 1;
    long times = j.has("times") ? j.get("times").asLong(-1) : 1;
    long delay = j.has("delay_ms") ? j.get("delay_ms").asLong(-1) : 0;
    int status = j.has("status") ? j.get("status").asInt(-1) : 0;
    String body = j.has("body") ? j.get("body").asText() : "";
    String contentType = text(j, "content_type");
    String cutName = text(j, "cut");
    long bodyBytes = j.has("body_bytes") ? j.get("body_bytes").asLong(-1) : 0;
    HttpResponse.Cut cut = null;
    if (cutName != null) {
      try {
        cut = HttpResponse.Cut.valueOf(cutName.toUpperCase(java.util.Locale.ROOT));
      } catch (IllegalArgumentException e) {
        throw new IllegalArgumentException("cut must be \"none\", \"status\", \"head\" or \"body\"");
      }
    }
    if (nth < 1) throw new IllegalArgumentException("nth must be at least 1");
    if (times < 0) throw new IllegalArgumentException("times must not be negative");
    if (delay < 0) throw new IllegalArgumentException("delay_ms must not be negative");
    if (status != 0 && (status < 100 || status > 999)) {
      throw new IllegalArgumentException("status must be a three-digit code");
    }
    if (status != 0 && cut != null) throw new IllegalArgumentException("status and cut exclude each other");
    if (status == 0 && cut == null && delay == 0) {
      throw new IllegalArgumentException("a fault needs status, cut or delay_ms");
    }
    if (bodyBytes < 0) throw new IllegalArgumentException("body_bytes must not be negative");
    if (bodyBytes > 0 && (status == 0 || body.isEmpty())) {
      throw new IllegalArgumentException("body_bytes needs status and a body to repeat");
    }
    if (contentType == null && status != 0 && !body.isEmpty()) {
      String b = body.trim();
      contentType = b.startsWith("{") || b.startsWith("[") || b.startsWith("\"")
          ? HttpResponse.JSON : "text/plain;charset=utf-8";
    }
    return new Fault(core, handler, nth, times, delay, status, body, contentType, cut, bodyBytes);
  }

  private static String text(JsonNode j, String key) {
    JsonNode v = j.get(key);
    return v == null || v.isNull() ? null : v.asText();
  }

  synchronized void add(Fault f) {
    faults.add(f);
  }

  synchronized void clear() {
    faults.clear();
  }

  /** Counts a request to {@code core}/{@code handler} and returns what the faults ask for. */
  synchronized Action onRequest(String core, String handler) {
    Action action = new Action();
    for (Iterator<Fault> it = faults.iterator(); it.hasNext();) {
      Fault f = it.next();
      if (f.core != null && !f.core.equals(core)) continue;
      if (f.handler != null && !f.handler.equals(handler)) continue;
      long n = ++f.seen;
      if (n < f.nth) continue;
      action.delayMs += f.delayMs;
      if (action.answer == null && (f.status != 0 || f.cut != null)) action.answer = f;
      if (f.expired()) it.remove();
    }
    return action;
  }
}
