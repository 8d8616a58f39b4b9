package tesmo.solrserver;

import com.fasterxml.jackson.databind.JsonNode;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.Iterator;
import java.util.List;
import java.util.Map;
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
 *
 * <p>A fault with {@code hold} keeps each request it acts on waiting, before
 * anything else happens to it, until the fault is released. A fault with a
 * {@code name} counts the requests it acts on as they arrive and once they
 * are answered, so that a test can wait for either instead of for a time.
 * Everything here is guarded by the object's monitor, which also carries the
 * wake-ups of the waits.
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
    final String name; // null: not counted, not released by name
    final boolean hold;
    long seen;
    boolean released; // a holding fault lets its requests go on

    Fault(String core, String handler, long nth, long times, long delayMs, int status, String body,
        String contentType, HttpResponse.Cut cut, long bodyBytes, String name, boolean hold) {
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
      this.name = name;
      this.hold = hold;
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
    final List<Fault> holds = new ArrayList<>(); // holding faults that acted on it
    final List<Counts> counts = new ArrayList<>(); // of the named faults that acted on it
  }

  /** What the faults of one name have acted on since the faults were last cleared. */
  static final class Counts {
    long arrived;
    long answered;
  }

  private static final Set<String> KEYS =
      Set.of("core", "handler", "nth", "times", "delay_ms", "status", "body", "content_type", "cut",
          "body_bytes", "name", "hold");

  private final List<Fault> faults = new ArrayList<>();
  /** Holding faults not yet released, also those that have acted on their last request. */
  private final List<Fault> holding = new ArrayList<>();
  private final Map<String, Counts> counts = new HashMap<>();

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
    String name = text(j, "name");
    JsonNode holdNode = j.get("hold");
    if (holdNode != null && !holdNode.isBoolean()) throw new IllegalArgumentException("hold must be true or false");
    boolean hold = holdNode != null && holdNode.asBoolean();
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
    if (name != null && name.isEmpty()) throw new IllegalArgumentException("name must not be empty");
    if (status == 0 && cut == null && delay == 0 && !hold && name == null) {
      throw new IllegalArgumentException("a fault needs status, cut, delay_ms, hold or name");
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
    return new Fault(core, handler, nth, times, delay, status, body, contentType, cut, bodyBytes, name, hold);
  }

  private static String text(JsonNode j, String key) {
    JsonNode v = j.get(key);
    return v == null || v.isNull() ? null : v.asText();
  }

  synchronized void add(Fault f) {
    faults.add(f);
    if (f.hold) holding.add(f);
    if (f.name != null) counts.computeIfAbsent(f.name, k -> new Counts());
  }

  /** Removes every fault, lets every held request go on and forgets the counts. */
  synchronized void clear() {
    faults.clear();
    release(null);
    counts.clear();
    notifyAll();
  }

  /**
   * Lets the requests held by the faults named {@code name} (null: by every
   * fault) go on; those faults hold no further request. Returns how many
   * faults were released.
   */
  synchronized int release(String name) {
    int n = 0;
    for (Iterator<Fault> it = holding.iterator(); it.hasNext();) {
      Fault f = it.next();
      if (name != null && !name.equals(f.name)) continue;
      f.released = true;
      it.remove();
      ++n;
    }
    notifyAll();
    return n;
  }

  /** Blocks while a fault that holds the request of {@code action} is not released. */
  synchronized void awaitRelease(Action action) throws InterruptedException {
    while (action.holds.stream().anyMatch(f -> !f.released)) wait();
  }

  /** Counts the request of {@code action} as answered by the named faults that acted on it. */
  synchronized void answered(Action action) {
    if (action.counts.isEmpty()) return;
    for (Counts c : action.counts) ++c.answered;
    notifyAll();
  }

  /**
   * Blocks until the faults named {@code name} have seen at least
   * {@code arrived} requests arrive and {@code answered} answered, for at
   * most {@code timeoutMs}. Returns a copy of the counts, whether reached or
   * not; throws IllegalArgumentException for a name no fault has (or, once
   * the faults are cleared, has any more).
   */
  synchronized Counts await(String name, long arrived, long answered, long timeoutMs)
      throws InterruptedException {
    Counts c = counts.get(name);
    if (c == null) throw new IllegalArgumentException("no fault named '" + name + "' is set");
    long deadline = System.nanoTime() + timeoutMs * 1_000_000;
    while (c.arrived < arrived || c.answered < answered) {
      long left = (deadline - System.nanoTime()) / 1_000_000;
      if (left <= 0) break;
      wait(left);
      if (counts.get(name) != c) throw new IllegalArgumentException("the faults named '" + name + "' were cleared");
    }
    Counts copy = new Counts();
    copy.arrived = c.arrived;
    copy.answered = c.answered;
    return copy;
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
      if (f.hold && !f.released) action.holds.add(f);
      if (f.name != null) {
        Counts c = counts.get(f.name);
        ++c.arrived;
        action.counts.add(c);
        notifyAll();
      }
      if (f.expired()) it.remove();
    }
    return action;
  }
}
