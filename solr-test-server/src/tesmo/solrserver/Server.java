package tesmo.solrserver;

import com.fasterxml.jackson.core.JsonFactory;
import com.fasterxml.jackson.core.JsonParser;
import com.fasterxml.jackson.core.JsonProcessingException;
import com.fasterxml.jackson.core.JsonToken;
import com.fasterxml.jackson.databind.JsonNode;
import com.fasterxml.jackson.databind.ObjectMapper;
import com.fasterxml.jackson.databind.node.ArrayNode;
import com.fasterxml.jackson.databind.node.JsonNodeFactory;
import com.fasterxml.jackson.databind.node.ObjectNode;
import java.io.BufferedInputStream;
import java.io.BufferedOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.io.PrintWriter;
import java.io.StringWriter;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.net.SocketTimeoutException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.security.GeneralSecurityException;
import java.security.KeyStore;
import java.security.MessageDigest;
import java.util.Base64;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Base64;
import java.util.Deque;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.concurrent.atomic.AtomicLong;
import javax.net.ssl.KeyManagerFactory;
import javax.net.ssl.SSLContext;
import org.apache.lucene.search.Query;
import org.apache.lucene.search.Sort;
import org.apache.lucene.search.SortField;
import org.apache.lucene.util.BytesRef;

/**
 * The HTTP server: accepts connections on a loopback socket, one thread per
 * connection, keeps connections alive, and routes requests to the Solr
 * handlers of the cores or to the admin endpoints under /admin/.
 */
final class Server {
  /** Idle connections are closed after this long, as Solr's container does. */
  private static final int IDLE_TIMEOUT_MS = 120_000;
  /**
   * Bounds of the request log: the oldest entries go once there are more than
   * MAX_LOGGED_REQUESTS or their bodies hold more than MAX_LOGGED_CHARS; a body
   * is kept up to MAX_LOGGED_BODY bytes.
   */
  private static final int MAX_LOGGED_REQUESTS = 10_000;
  private static final long MAX_LOGGED_CHARS = 64L << 20;
  private static final int MAX_LOGGED_BODY = 1 << 20;

  private final Map<String, Core> cores = new LinkedHashMap<>();
  private final String defaultField;
  private final boolean logRequests;
  private final ObjectMapper mapper = new ObjectMapper();
  private final JsonFactory jsonFactory = mapper.getFactory();
  private final Faults faults = new Faults();
  /** "USER:PASSWORD" that requests under /solr/ must present; null: no authentication. */
  private final String basicAuth;
  private ServerSocket socket;

  private final AtomicLong accepted = new AtomicLong();
  private final AtomicLong solrConnections = new AtomicLong();
  private final Map<String, AtomicLong> requestCounts = new LinkedHashMap<>();
  private final Deque<ObjectNode> requestLog = new ArrayDeque<>(); // guarded by itself
  private long requestLogBytes; // characters of the logged bodies; guarded by requestLog

  Server(List<String> coreNames, Schema schema, String defaultField, boolean logRequests,
      String basicAuth, java.nio.file.Path indexDir, long warmingMillis) throws IOException {
    this.defaultField = defaultField;
    this.logRequests = logRequests;
    this.basicAuth = basicAuth;
    for (String name : coreNames) {
      if (!cores.containsKey(name)) {
        cores.put(name, new Core(name, schema, indexDir, warmingMillis));
        requestCounts.put(name, new AtomicLong());
      }
    }
  }

  /** Binds to 127.0.0.1:{@code port} (0: a free port) and returns the bound port. */
  int bind(int port) throws IOException {
    socket = new ServerSocket();
    socket.setReuseAddress(true);
    socket.bind(new InetSocketAddress(InetAddress.getLoopbackAddress(), port), 128);
    return socket.getLocalPort();
  }

  /**
   * Like {@link #bind}, but every connection speaks TLS with the key and
   * certificate of the PKCS #12 keystore {@code keystore}. The handshake
   * runs on the connection's own thread, at its first read.
   */
  int bindTls(int port, String keystore, String password) throws IOException {
    try {
      KeyStore store = KeyStore.getInstance("PKCS12");
      try (InputStream in = Files.newInputStream(Paths.get(keystore))) {
        store.load(in, password.toCharArray());
      }
      KeyManagerFactory keys = KeyManagerFactory.getInstance(KeyManagerFactory.getDefaultAlgorithm());
      keys.init(store, password.toCharArray());
      SSLContext context = SSLContext.getInstance("TLS");
      context.init(keys.getKeyManagers(), null, null);
      socket = context.getServerSocketFactory().createServerSocket();
    } catch (GeneralSecurityException e) {
      throw new IOException("cannot set up TLS with " + keystore + ": " + e, e);
    }
    socket.setReuseAddress(true);
    socket.bind(new InetSocketAddress(InetAddress.getLoopbackAddress(), port), 128);
    return socket.getLocalPort();
  }

  void serve() throws IOException {
    while (true) {
      Socket s = socket.accept();
      long n = accepted.incrementAndGet();
      Thread t = new Thread(() -> handleConnection(s), "connection-" + n);
      t.setDaemon(true);
      t.start();
    }
  }

  private void handleConnection(Socket s) {
    boolean countedAsSolr = false;
    try (Socket sock = s) {
      sock.setTcpNoDelay(true);
      sock.setSoTimeout(IDLE_TIMEOUT_MS);
      InputStream in = new BufferedInputStream(sock.getInputStream(), 65536);
      OutputStream out = new BufferedOutputStream(sock.getOutputStream(), 65536);
      while (true) {
        HttpRequest req;
        try {
          req = HttpRequest.read(in, out);
        } catch (HttpRequest.BadRequest e) {
          new HttpResponse(e.status, "text/plain;charset=utf-8", e.getMessage() + "\n").write(out, true, false);
          return;
        }
        if (req == null) return;
        if (logRequests) System.err.println(req.method + " " + req.targetText() + " " + req.version);
        if (!countedAsSolr && req.path.startsWith("/solr/")) {
          countedAsSolr = true;
          solrConnections.incrementAndGet();
        }
        boolean keepAlive = req.keepAlive();
        try {
          if (!dispatch(req, out, keepAlive)) return;
        } catch (RuntimeException e) {
          // A fault of the server itself: report it and drop the connection.
          e.printStackTrace();
          new HttpResponse(500, "text/plain;charset=utf-8", e + "\n").write(out, true, false);
          return;
        }
        if (!keepAlive) return;
      }
    } catch (SocketTimeoutException e) {
      // Idle connection: close it.
    } catch (IOException e) {
      // The client went away; nothing to answer.
    }
  }

  /** Handles one request; returns false when the connection must be closed. */
  private boolean dispatch(HttpRequest req, OutputStream out, boolean keepAlive) throws IOException {
    boolean head = req.method.equals("HEAD");
    if (req.path.startsWith("/admin/")) {
      admin(req).write(out, !keepAlive, head);
      return true;
    }
    if (!req.path.startsWith("/solr/")) {
      notFound(req).write(out, !keepAlive, head);
      return true;
    }
    HttpResponse refused = authenticate(req);
    if (refused != null) {
      refused.write(out, !keepAlive, head);
      return true;
    }
    String rest = req.path.substring("/solr/".length());
    int slash = rest.indexOf('/');
    String coreName = HttpRequest.decodePath(slash < 0 ? rest : rest.substring(0, slash));
    String handler = slash < 0 ? "" : rest.substring(slash + 1);
    Core core = cores.get(coreName);
    if (core != null) requestCounts.get(coreName).incrementAndGet();
    logRequest(req, core == null ? null : coreName, handler);

    Faults.Action action = faults.onRequest(coreName, handler);
    try {
      try {
        faults.awaitRelease(action);
        if (action.delayMs > 0) Thread.sleep(action.delayMs);
      } catch (InterruptedException e) {
        Thread.currentThread().interrupt();
      }
      Faults.Fault fault = action.answer;
      if (fault != null && fault.status != 0) {
        fault.answer(out, !keepAlive, head);
        return true;
      }
      HttpResponse response = core == null ? notFound(req) : solr(core, handler, req);
      if (fault != null && fault.cut != null) {
        response.writeCut(out, fault.cut);
        return false;
      }
      response.write(out, !keepAlive, head, req.version.equals("HTTP/1.1"));
      return true;
    } finally {
      // Also when the client has gone and the answer could not be written.
      faults.answered(action);
    }
  }

  /**
   * Solr's Basic Authentication: null when the request may pass, else the 401
   * answer, with the challenge and the servlet container's error page.
   */
  private HttpResponse authenticate(HttpRequest req) {
    if (basicAuth == null) return null;
    String given = req.header("authorization");
    String problem = "require authentication";
    if (given != null) {
      int space = given.indexOf(' ');
      if (space > 0 && given.substring(0, space).equalsIgnoreCase("Basic")) {
        byte[] decoded;
        try {
          decoded = Base64.getDecoder().decode(given.substring(space + 1).trim());
        } catch (IllegalArgumentException e) {
          decoded = new byte[0];
        }
        if (MessageDigest.isEqual(decoded, basicAuth.getBytes(StandardCharsets.UTF_8))) return null;
        problem = "Bad credentials";
      }
    }
    String page = "<html>\n<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\"/>\n"
        + "<title>Error 401 " + problem + "</title>\n</head>\n<body><h2>HTTP ERROR 401 " + problem + "</h2>\n"
        + "<table>\n<tr><th>URI:</th><td>" + escapeHtml(req.path) + "</td></tr>\n"
        + "<tr><th>STATUS:</th><td>401</td></tr>\n"
        + "<tr><th>MESSAGE:</th><td>" + problem + "</td></tr>\n"
        + "<tr><th>SERVLET:</th><td>default</td></tr>\n</table>\n\n</body>\n</html>\n";
    return new HttpResponse(401, HttpResponse.HTML, page.getBytes(StandardCharsets.ISO_8859_1))
        .header("WWW-Authenticate: Basic realm=\"solr\"");
  }

  private void logRequest(HttpRequest req, String core, String handler) {
    ObjectNode entry = JsonNodeFactory.instance.objectNode();
    entry.put("method", req.method);
    entry.put("target", req.targetText());
    entry.put("core", core);
    entry.put("handler", handler);
    entry.put("content_type", req.header("content-type"));
    int n = Math.min(req.body.length, MAX_LOGGED_BODY);
    String body = new String(req.body, 0, n, StandardCharsets.UTF_8);
    entry.put("body", body);
    entry.put("body_truncated", n < req.body.length);
    synchronized (requestLog) {
      requestLog.addLast(entry);
      requestLogBytes += body.length();
      while (requestLog.size() > MAX_LOGGED_REQUESTS || requestLogBytes > MAX_LOGGED_CHARS) {
        requestLogBytes -= requestLog.removeFirst().get("body").asText().length();
      }
    }
  }

  /** The servlet container's page for a path nothing serves. */
  private static HttpResponse notFound(HttpRequest req) {
    String uri = escapeHtml(req.path);
    String page = "<html>\n<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\"/>\n"
        + "<title>Error 404 Not Found</title>\n</head>\n<body><h2>HTTP ERROR 404 Not Found</h2>\n"
        + "<table>\n<tr><th>URI:</th><td>" + uri + "</td></tr>\n"
        + "<tr><th>STATUS:</th><td>404</td></tr>\n"
        + "<tr><th>MESSAGE:</th><td>Not Found</td></tr>\n"
        + "<tr><th>SERVLET:</th><td>default</td></tr>\n</table>\n\n</body>\n</html>\n";
    return new HttpResponse(404, HttpResponse.HTML, page.getBytes(StandardCharsets.ISO_8859_1));
  }

  private static String escapeHtml(String s) {
    StringBuilder b = new StringBuilder();
    for (char c : s.toCharArray()) {
      switch (c) {
        case '<': b.append("&lt;"); break;
        case '>': b.append("&gt;"); break;
        case '&': b.append("&amp;"); break;
        case '"': b.append("&quot;"); break;
        default: b.append(c < 256 ? c : '?');
      }
    }
    return b.toString();
  }

  // ---- Solr handlers ----

  /** The query parameters, and for a search also those of a form body. */
  private Map<String, List<String>> params(HttpRequest req, boolean formBody) {
    Map<String, List<String>> params = HttpRequest.parseForm(req.rawQuery);
    String ct = req.header("content-type");
    if (formBody && ct != null && ct.toLowerCase(Locale.ROOT).startsWith("application/x-www-form-urlencoded")) {
      HttpRequest.parseForm(new String(req.body, StandardCharsets.UTF_8))
          .forEach((k, v) -> params.computeIfAbsent(k, x -> new ArrayList<>()).addAll(v));
    }
    return params;
  }

  private static String param(Map<String, List<String>> params, String name) {
    List<String> v = params.get(name);
    return v == null || v.isEmpty() ? null : v.get(0);
  }

  private static boolean flag(Map<String, List<String>> params, String name, boolean dflt) {
    String v = param(params, name);
    if (v == null) return dflt;
    return v.equalsIgnoreCase("true") || v.equalsIgnoreCase("on") || v.equalsIgnoreCase("yes");
  }

  private HttpResponse solr(Core core, String handler, HttpRequest req) {
    long started = System.nanoTime();
    boolean isSelect = handler.equals("select");
    Map<String, List<String>> params = params(req, isSelect);
    ObjectNode root = JsonNodeFactory.instance.objectNode();
    ObjectNode header = root.putObject("responseHeader");
    try {
      switch (handler) {
        case "select":
          header.put("status", 0);
          header.put("QTime", 0);
          header.set("params", echo(params));
          select(core, params, root);
          break;
        case "update/json/docs":
          updateDocs(core, params, req.body);
          header.put("status", 0);
          header.put("QTime", 0);
          break;
        case "update":
        case "update/json":
          update(core, params, req.body);
          header.put("status", 0);
          header.put("QTime", 0);
          break;
        default:
          return notFound(req);
      }
    } catch (SolrError e) {
      root.removeAll();
      header = root.putObject("responseHeader");
      header.put("status", e.status);
      header.put("QTime", 0);
      if (isSelect) header.set("params", echo(params));
      root.set("error", e.toJson());
      header.put("QTime", (System.nanoTime() - started) / 1_000_000);
      return new HttpResponse(e.status, HttpResponse.JSON, json(root));
    } catch (IOException | RuntimeException e) {
      root.removeAll();
      header = root.putObject("responseHeader");
      header.put("status", 500);
      header.put("QTime", 0);
      ObjectNode error = new SolrError(500, String.valueOf(e)).toJson();
      StringWriter trace = new StringWriter();
      e.printStackTrace(new PrintWriter(trace));
      error.put("trace", trace.toString());
      root.set("error", error);
      return new HttpResponse(500, HttpResponse.JSON, json(root));
    }
    header.put("QTime", (System.nanoTime() - started) / 1_000_000);
    return new HttpResponse(200, HttpResponse.JSON, json(root));
  }

  private static ObjectNode echo(Map<String, List<String>> params) {
    ObjectNode p = JsonNodeFactory.instance.objectNode();
    params.forEach((k, v) -> {
      if (v.size() == 1) {
        p.put(k, v.get(0));
      } else {
        ArrayNode a = p.putArray(k);
        v.forEach(a::add);
      }
    });
    return p;
  }

  private static long nonNegative(Map<String, List<String>> params, String name, long dflt) throws SolrError {
    String v = param(params, name);
    if (v == null) return dflt;
    long n;
    try {
      n = Long.parseLong(v.trim());
    } catch (NumberFormatException e) {
      throw new SolrError(400, "For input string: \"" + v + "\"");
    }
    if (n < 0) throw new SolrError(400, "'" + name + "' parameter cannot be negative");
    if (n > Integer.MAX_VALUE) throw new SolrError(400, "'" + name + "' parameter is too large: " + v);
    return n;
  }

  private static final String CURSOR_START = "*";

  /** The parsed "sort" parameter: Lucene's sort and the field names in order. */
  private static final class SortSpec {
    final Sort sort;
    final List<String> fields;

    SortSpec(Sort sort, List<String> fields) {
      this.sort = sort;
      this.fields = fields;
    }
  }

  /** Parses "field asc, other desc" as Solr's sort parameter; null for an absent or blank one. */
  private static SortSpec sortSpec(Core core, String text) throws SolrError {
    if (text == null || text.isBlank()) return null;
    List<SortField> sortFields = new ArrayList<>();
    List<String> names = new ArrayList<>();
    int pos = 0;
    while (pos < text.length()) {
      while (pos < text.length() && Character.isWhitespace(text.charAt(pos))) ++pos;
      int nameStart = pos;
      while (pos < text.length() && !Character.isWhitespace(text.charAt(pos)) && text.charAt(pos) != ',') ++pos;
      String name = text.substring(nameStart, pos);
      while (pos < text.length() && Character.isWhitespace(text.charAt(pos))) ++pos;
      int orderStart = pos;
      while (pos < text.length() && Character.isLetter(text.charAt(pos))) ++pos;
      String order = text.substring(orderStart, pos).toLowerCase(Locale.ROOT);
      boolean descending;
      if (order.equals("desc")) {
        descending = true;
      } else if (order.equals("asc")) {
        descending = false;
      } else {
        throw new SolrError(400, "Can't determine a Sort Order (asc or desc) in sort spec '" + text
            + "', pos=" + orderStart);
      }
      if (name.isEmpty()) {
        throw new SolrError(400, "Can't determine a Sort Order (asc or desc) in sort spec '" + text
            + "', pos=" + nameStart);
      }
      sortFields.add(core.sortField(name, descending));
      names.add(name);
      while (pos < text.length() && Character.isWhitespace(text.charAt(pos))) ++pos;
      if (pos < text.length() && text.charAt(pos) == ',') {
        ++pos;
      } else if (pos < text.length()) {
        throw new SolrError(400, "Can't determine a Sort Order (asc or desc) in sort spec '" + text
            + "', pos=" + pos);
      }
    }
    return new SortSpec(new Sort(sortFields.toArray(new SortField[0])), names);
  }

  private static SolrError badCursor(String mark) {
    return new SolrError(400, "Unable to parse 'cursorMark' after totem: value must either be '"
        + CURSOR_START + "' or the 'nextCursorMark' returned by a previous search: " + mark);
  }

  /** The cursor after a document: its sort values as a JSON array, in base 64. */
  private String encodeCursor(Object[] values) {
    ArrayNode array = JsonNodeFactory.instance.arrayNode();
    for (Object v : values) {
      if (v == null) {
        array.addNull();
      } else if (v instanceof BytesRef) {
        array.add(((BytesRef) v).utf8ToString());
      } else if (v instanceof Long) {
        array.add((Long) v);
      } else if (v instanceof Float) {
        array.add((Float) v);
      } else {
        array.add(v.toString());
      }
    }
    return Base64.getEncoder().encodeToString(json(array).getBytes(StandardCharsets.UTF_8));
  }

  /** The sort values a cursor mark stands for, typed for {@code sort}; null for the start mark. */
  private Object[] decodeCursor(String mark, SortSpec spec) throws SolrError {
    if (mark.equals(CURSOR_START)) return null;
    JsonNode array;
    try {
      array = mapper.readTree(Base64.getDecoder().decode(mark));
    } catch (IllegalArgumentException | IOException e) {
      throw badCursor(mark);
    }
    SortField[] fields = spec.sort.getSort();
    if (array == null || !array.isArray() || array.size() != fields.length) throw badCursor(mark);
    Object[] values = new Object[fields.length];
    for (int i = 0; i < fields.length; ++i) {
      JsonNode v = array.get(i);
      switch (fields[i].getType()) {
        case SCORE:
          if (!v.isNumber()) throw badCursor(mark);
          values[i] = v.floatValue();
          break;
        case LONG:
          if (!v.isIntegralNumber()) throw badCursor(mark);
          values[i] = v.longValue();
          break;
        default:
          if (v.isNull()) {
            values[i] = null;
          } else if (v.isTextual()) {
            values[i] = new BytesRef(v.textValue());
          } else {
            throw badCursor(mark);
          }
      }
    }
    return values;
  }

  /** The select handler: the "response" object, and "nextCursorMark" beside it for a cursor. */
  private void select(Core core, Map<String, List<String>> params, ObjectNode root) throws SolrError, IOException {
    long start = nonNegative(params, "start", 0);
    long rows = nonNegative(params, "rows", 10);
    String q = param(params, "q");
    String df = param(params, "df") != null ? param(params, "df") : defaultField;
    List<String> fl = null;
    String flParam = param(params, "fl");
    if (flParam != null && !flParam.isBlank()) {
      fl = new ArrayList<>();
      for (String f : flParam.split("[,\\s]+")) if (!f.isEmpty()) fl.add(f);
    }
    SortSpec sort = sortSpec(core, param(params, "sort"));
    String cursor = param(params, "cursorMark");
    Object[] after = null;
    if (cursor != null) {
      if (start != 0) throw new SolrError(400, "Cursor functionality requires start=0");
      if (sort == null || !sort.fields.contains(core.schema.uniqueKey)) {
        throw new SolrError(400, "Cursor functionality requires a sort containing a uniqueKey field tie breaker");
      }
      after = decodeCursor(cursor, sort);
    }
    ObjectNode response = JsonNodeFactory.instance.objectNode();
    Core.Page page;
    if (q == null || q.isBlank()) {
      // Solr's standard parser matches nothing for an absent or empty query.
      page = new Core.Page(0, JsonNodeFactory.instance.arrayNode());
    } else {
      Query query = SolrQueryParser.parseQuery(q, df, core);
      page = core.search(query, start, rows, fl, sort == null ? null : sort.sort, after);
    }
    response.put("numFound", page.numFound);
    response.put("start", start);
    response.put("numFoundExact", true);
    response.set("docs", page.docs);
    root.set("response", response);
    if (flag(params, "facet", false) && params.containsKey("facet.field")) {
      root.set("facet_counts", facetCounts(core, params, q, df));
    }
    if (cursor != null) {
      // An empty page ends the walk: its mark is the one sent.
      root.put("nextCursorMark", page.lastSortValues == null ? cursor : encodeCursor(page.lastSortValues));
    }
  }

  /** A facet parameter of {@code field}: "f.{field}.{name}" before "{name}". */
  private static String facetParam(Map<String, List<String>> params, String field, String name) {
    String perField = param(params, "f." + field + "." + name);
    return perField != null ? perField : param(params, name);
  }

  private static long facetNumber(Map<String, List<String>> params, String field, String name,
      long dflt) throws SolrError {
    String text = facetParam(params, field, name);
    if (text == null) return dflt;
    try {
      return Long.parseLong(text.trim());
    } catch (NumberFormatException e) {
      throw new SolrError(400, "For input string: \"" + text + "\"");
    }
  }

  /**
   * Solr's "facet_counts" for the "facet.field" parameters: each field's
   * values with their counts, written flat ("a",3,"b",1) as Solr's default
   * json.nl does. facet.limit (default 100, negative: all), facet.offset,
   * facet.mincount (default 0) and facet.sort (count, or index; the default
   * is count unless the limit is 0 or less) apply, also per field as
   * f.{field}.facet.*.
   */
  private ObjectNode facetCounts(Core core, Map<String, List<String>> params, String q, String df)
      throws SolrError, IOException {
    ObjectNode counts = JsonNodeFactory.instance.objectNode();
    counts.set("facet_queries", JsonNodeFactory.instance.objectNode());
    ObjectNode fields = JsonNodeFactory.instance.objectNode();
    Query query = q == null || q.isBlank() ? new org.apache.lucene.search.MatchNoDocsQuery()
        : SolrQueryParser.parseQuery(q, df, core);
    for (String field : params.get("facet.field")) {
      if (core.schema.field(field) == null) throw new SolrError(400, "undefined field " + field);
      long limit = facetNumber(params, field, "facet.limit", 100);
      long offset = facetNumber(params, field, "facet.offset", 0);
      long mincount = facetNumber(params, field, "facet.mincount", 0);
      String sort = facetParam(params, field, "facet.sort");
      boolean byCount = sort == null ? limit > 0 : sort.equals("count") || sort.equals("true");
      ArrayNode flat = JsonNodeFactory.instance.arrayNode();
      for (Map.Entry<String, Long> e : core.facet(query, field, mincount, offset, limit, byCount)) {
        flat.add(e.getKey());
        flat.add(e.getValue());
      }
      fields.set(field, flat);
    }
    counts.set("facet_fields", fields);
    counts.set("facet_ranges", JsonNodeFactory.instance.objectNode());
    counts.set("facet_intervals", JsonNodeFactory.instance.objectNode());
    counts.set("facet_heatmaps", JsonNodeFactory.instance.objectNode());
    return counts;
  }

  private SolrError jsonError(JsonProcessingException e) {
    return new SolrError(400, "Cannot parse provided JSON: JSON Parse Error: " + e.getOriginalMessage());
  }

  /** update/json/docs: each top-level object, or each object of a top-level array, is a document. */
  private void updateDocs(Core core, Map<String, List<String>> params, byte[] body) throws SolrError, IOException {
    boolean overwrite = flag(params, "overwrite", true);
    core.updateLock.readLock().lock();
    try {
      try (JsonParser p = jsonFactory.createParser(body)) {
        p.setCodec(mapper);
        for (JsonToken t = p.nextToken(); t != null; t = p.nextToken()) {
          if (t == JsonToken.START_ARRAY) {
            for (t = p.nextToken(); t != JsonToken.END_ARRAY; t = p.nextToken()) {
              if (t == null) throw new SolrError(400, "Cannot parse provided JSON: JSON Parse Error: unexpected end of input");
              core.add(p.readValueAsTree(), overwrite);
            }
          } else {
            core.add(p.readValueAsTree(), overwrite);
          }
        }
      } catch (JsonProcessingException e) {
        throw jsonError(e);
      }
      if (commitRequested(params)) core.commit();
    } finally {
      core.updateLock.readLock().unlock();
    }
  }

  private static boolean commitRequested(Map<String, List<String>> params) {
    return flag(params, "commit", false) || flag(params, "softCommit", false)
        || flag(params, "optimize", false) || param(params, "commitWithin") != null;
  }

  /** update: a JSON object of commands (add, delete, commit, optimize) or an array of documents. */
  private void update(Core core, Map<String, List<String>> params, byte[] body) throws SolrError, IOException {
    boolean overwrite = flag(params, "overwrite", true);
    boolean commit = commitRequested(params);
    core.updateLock.readLock().lock();
    try {
      try (JsonParser p = jsonFactory.createParser(body)) {
        p.setCodec(mapper);
        JsonToken t = p.nextToken();
        if (t == JsonToken.START_ARRAY) {
          for (t = p.nextToken(); t != JsonToken.END_ARRAY; t = p.nextToken()) {
            if (t == null) throw new SolrError(400, "Cannot parse provided JSON: JSON Parse Error: unexpected end of input");
            core.add(p.readValueAsTree(), overwrite);
          }
        } else if (t == JsonToken.START_OBJECT) {
          for (t = p.nextToken(); t == JsonToken.FIELD_NAME; t = p.nextToken()) {
            String command = p.getCurrentName();
            long pos = p.getTokenLocation().getCharOffset();
            p.nextToken();
            JsonNode value = p.readValueAsTree();
            switch (command) {
              case "add":
                add(core, value, overwrite);
                break;
              case "delete":
                delete(core, value);
                break;
              case "commit":
              case "optimize":
                core.commit();
                break;
              default:
                throw new SolrError(400, "Unknown command '" + command + "' at [" + pos + "]");
            }
          }
          if (t != JsonToken.END_OBJECT) {
            throw new SolrError(400, "Cannot parse provided JSON: JSON Parse Error: unexpected end of input");
          }
        } else if (t != null) {
          throw new SolrError(400, "Cannot parse provided JSON: JSON Parse Error: expected an object or an array, got " + t);
        }
      } catch (JsonProcessingException e) {
        throw jsonError(e);
      }
      if (commit) core.commit();
    } finally {
      core.updateLock.readLock().unlock();
    }
  }

  private static void add(Core core, JsonNode value, boolean overwrite) throws SolrError, IOException {
    if (value.isArray()) {
      for (JsonNode v : value) add(core, v, overwrite);
      return;
    }
    if (!value.isObject() || !value.has("doc")) throw new SolrError(400, "Missing solr document: " + Core.abbreviate(value.toString()));
    boolean ow = value.has("overwrite") ? value.get("overwrite").asBoolean(overwrite) : overwrite;
    core.add(value.get("doc"), ow);
  }

  private static final List<String> DELETE_KEYS = Arrays.asList("id", "query", "commitWithin", "_version_", "_route_");

  private void delete(Core core, JsonNode value) throws SolrError, IOException {
    if (value.isTextual() || value.isNumber()) {
      core.deleteById(value.asText());
    } else if (value.isArray()) {
      for (JsonNode v : value) delete(core, v);
    } else if (value.isObject()) {
      for (var it = value.fieldNames(); it.hasNext();) {
        String k = it.next();
        if (!DELETE_KEYS.contains(k)) throw new SolrError(400, "Unknown key '" + k + "' at [0]");
      }
      if (value.has("id")) core.deleteById(value.get("id").asText());
      if (value.has("query")) {
        String q = value.get("query").asText();
        core.deleteByQuery(SolrQueryParser.parseQuery(q, defaultField, core));
      }
    } else {
      throw new SolrError(400, "Invalid delete: " + value);
    }
  }

  private String json(JsonNode node) {
    try {
      return mapper.writeValueAsString(node);
    } catch (IOException e) {
      throw new IllegalStateException(e);
    }
  }

  // ---- Admin endpoints for tests ----

  private HttpResponse admin(HttpRequest req) {
    Map<String, List<String>> params = HttpRequest.parseForm(req.rawQuery);
    try {
      switch (req.method + " " + req.path) {
        case "GET /admin/stats": {
          ObjectNode stats = JsonNodeFactory.instance.objectNode();
          stats.put("connections", solrConnections.get());
          stats.put("accepted", accepted.get());
          ObjectNode counts = stats.putObject("requests");
          requestCounts.forEach((k, v) -> counts.put(k, v.get()));
          return ok(stats);
        }
        case "POST /admin/faults": {
          JsonNode body = mapper.readTree(req.body);
          if (body != null && body.isArray()) {
            List<Faults.Fault> list = new ArrayList<>();
            for (JsonNode f : body) list.add(Faults.parse(f));
            list.forEach(faults::add);
          } else {
            faults.add(Faults.parse(body));
          }
          return ok(JsonNodeFactory.instance.objectNode().put("status", "ok"));
        }
        case "DELETE /admin/faults":
        case "POST /admin/faults/clear":
          faults.clear();
          return ok(JsonNodeFactory.instance.objectNode().put("status", "ok"));
        case "POST /admin/faults/release":
          return ok(JsonNodeFactory.instance.objectNode().put("status", "ok")
              .put("released", faults.release(param(params, "name"))));
        case "GET /admin/faults/wait":
          return awaitFaults(params);
        case "GET /admin/files": {
          ArrayNode out = JsonNodeFactory.instance.arrayNode();
          for (String f : adminCore(params).files()) out.add(f);
          return ok(out);
        }
        case "POST /admin/clear": {
          Core core = adminCore(params);
          core.updateLock.writeLock().lock();
          try {
            core.deleteAll();
            core.commitNow();
          } finally {
            core.updateLock.writeLock().unlock();
          }
          return ok(JsonNodeFactory.instance.objectNode().put("status", "ok"));
        }
        case "GET /admin/requests": {
          ArrayNode out = JsonNodeFactory.instance.arrayNode();
          synchronized (requestLog) {
            requestLog.forEach(out::add);
          }
          return ok(out);
        }
        case "DELETE /admin/requests":
          synchronized (requestLog) {
            requestLog.clear();
            requestLogBytes = 0;
          }
          return ok(JsonNodeFactory.instance.objectNode().put("status", "ok"));
        default:
          return adminError(404, "no admin endpoint " + req.method + " " + req.path);
      }
    } catch (IllegalArgumentException e) {
      return adminError(400, e.getMessage());
    } catch (JsonProcessingException e) {
      return adminError(400, "invalid JSON: " + e.getOriginalMessage());
    } catch (IOException e) {
      return adminError(500, String.valueOf(e));
    }
  }

  /** Longest wait of GET /admin/faults/wait, and its default. */
  private static final long MAX_WAIT_MS = 600_000;
  private static final long DEFAULT_WAIT_MS = 30_000;

  /**
   * GET /admin/faults/wait?name=N&arrived=A&answered=B&timeout_ms=T: answers
   * once the faults named N have seen A requests arrive and B answered, or
   * with 504 after T milliseconds.
   */
  private HttpResponse awaitFaults(Map<String, List<String>> params) {
    String name = param(params, "name");
    if (name == null || name.isEmpty()) throw new IllegalArgumentException("name is required");
    long arrived = count(params, "arrived", 0, Long.MAX_VALUE);
    long answered = count(params, "answered", 0, Long.MAX_VALUE);
    long timeout = count(params, "timeout_ms", DEFAULT_WAIT_MS, MAX_WAIT_MS);
    Faults.Counts seen;
    try {
      seen = faults.await(name, arrived, answered, timeout);
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
      return adminError(500, "interrupted");
    }
    if (seen.arrived < arrived || seen.answered < answered) {
      return adminError(504, "waited " + timeout + " ms for the faults named '" + name + "': " + seen.arrived
          + " of " + arrived + " requests arrived, " + seen.answered + " of " + answered + " answered");
    }
    return ok(JsonNodeFactory.instance.objectNode().put("arrived", seen.arrived).put("answered", seen.answered));
  }

  /** The whole number parameter {@code key}, from 0 to {@code max}; {@code dflt} when absent. */
  private static long count(Map<String, List<String>> params, String key, long dflt, long max) {
    String v = param(params, key);
    if (v == null) return dflt;
    long n;
    try {
      n = Long.parseLong(v.trim());
    } catch (NumberFormatException e) {
      n = -1;
    }
    if (n < 0 || n > max) throw new IllegalArgumentException(key + " must be a whole number from 0 to " + max);
    return n;
  }

  private Core adminCore(Map<String, List<String>> params) {
    String name = param(params, "core");
    Core core = name == null ? null : cores.get(name);
    if (core == null) throw new IllegalArgumentException("unknown core " + name);
    return core;
  }

  private HttpResponse ok(JsonNode node) {
    return new HttpResponse(200, HttpResponse.JSON, json(node));
  }

  private HttpResponse adminError(int status, String message) {
    return new HttpResponse(status, HttpResponse.JSON,
        json(JsonNodeFactory.instance.objectNode().put("error", message)));
  }
}
