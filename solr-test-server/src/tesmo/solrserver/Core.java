package tesmo.solrserver;

import com.fasterxml.jackson.databind.JsonNode;
import com.fasterxml.jackson.databind.node.ArrayNode;
import com.fasterxml.jackson.databind.node.JsonNodeFactory;
import com.fasterxml.jackson.databind.node.ObjectNode;
import java.io.IOException;
import java.io.StringReader;
import java.text.ParseException;
import java.time.Instant;
import java.time.temporal.ChronoUnit;
import java.util.ArrayList;
import java.util.Collections;
import java.util.Iterator;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.nio.file.Path;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.locks.ReadWriteLock;
import java.util.concurrent.locks.ReentrantReadWriteLock;
import org.apache.lucene.analysis.Analyzer;
import org.apache.lucene.analysis.LowerCaseFilter;
import org.apache.lucene.analysis.Tokenizer;
import org.apache.lucene.analysis.core.KeywordAnalyzer;
import org.apache.lucene.analysis.core.KeywordTokenizer;
import org.apache.lucene.analysis.miscellaneous.PerFieldAnalyzerWrapper;
import org.apache.lucene.analysis.standard.StandardAnalyzer;
import org.apache.lucene.document.Document;
import org.apache.lucene.document.Field;
import org.apache.lucene.document.NumericDocValuesField;
import org.apache.lucene.document.SortedDocValuesField;
import org.apache.lucene.document.StoredField;
import org.apache.lucene.document.StringField;
import org.apache.lucene.document.TextField;
import org.apache.lucene.index.IndexWriter;
import org.apache.lucene.index.IndexWriterConfig;
import org.apache.lucene.index.IndexableField;
import org.apache.lucene.index.LeafReaderContext;
import org.apache.lucene.index.Term;
import org.apache.lucene.search.FieldDoc;
import org.apache.lucene.search.IndexSearcher;
import org.apache.lucene.search.MatchAllDocsQuery;
import org.apache.lucene.search.Query;
import org.apache.lucene.search.ScoreDoc;
import org.apache.lucene.search.SearcherManager;
import org.apache.lucene.search.Sort;
import org.apache.lucene.search.SortField;
import org.apache.lucene.search.TopDocs;
import org.apache.lucene.spatial.prefix.NumberRangePrefixTreeStrategy;
import org.apache.lucene.spatial.prefix.tree.DateRangePrefixTree;
import org.apache.lucene.spatial.prefix.tree.NumberRangePrefixTree;
import org.apache.lucene.spatial.query.SpatialArgs;
import org.apache.lucene.spatial.query.SpatialOperation;
import org.apache.lucene.store.ByteBuffersDirectory;
import org.apache.lucene.store.Directory;
import org.apache.lucene.store.FSDirectory;
import org.apache.lucene.util.Bits;
import org.apache.lucene.util.BytesRef;

/**
 * One core: an in-memory Lucene index with the schema of a file index. The
 * unique key is "file"; every field is a single- or multi-valued exact
 * string, except "time": a date or date range, indexed and searched as
 * date ranges (a search matches the ranges it intersects); "creation_time"
 * and "_version_" are added to each document on insertion. Single-valued
 * fields other than "time" carry doc values, so that searches can sort on
 * them (documents without a value sort last). With a default
 * field, every value is also copied into that catch-all field, indexed whole
 * and split into words.
 *
 * Changes become visible to searches only at a commit. Update requests of one
 * core run concurrently, as in Solr (Lucene's IndexWriter is thread-safe),
 * each holding the read side of {@code updateLock}; clearing the core takes
 * its write side, so that it never interleaves with a request. Searches run
 * concurrently with everything.
 */
final class Core {
  static final String UNIQUE_KEY = "file";
  static final String TIME_FIELD = "time";
  static final String CREATION_TIME = "creation_time";
  static final String VERSION = "_version_";
  /** Hidden stored field naming the fields a document gave as arrays. */
  private static final String MULTI = "\u0000multi";

  final String name;
  final String defaultField; // null: none
  final Analyzer analyzer;
  /** Solr's default maxWarmingSearchers: more overlapping commits are refused with 503. */
  static final int MAX_WARMING_SEARCHERS = 2;

  private final Directory directory;
  /** Whether committed documents are written to the directory, to survive a restart. */
  private final boolean durable;
  /** How long opening a new searcher takes at a commit, in milliseconds. */
  private final long warmingMillis;
  private final AtomicInteger warming = new AtomicInteger();
  private final IndexWriter writer;
  private final SearcherManager searchers;
  private final DateRangePrefixTree dateTree =
      new DateRangePrefixTree(DateRangePrefixTree.JAVA_UTIL_TIME_COMPAT_CAL);
  private final NumberRangePrefixTreeStrategy timeStrategy =
      new NumberRangePrefixTreeStrategy(dateTree, TIME_FIELD);
  private final AtomicLong lastVersion = new AtomicLong();
  final ReadWriteLock updateLock = new ReentrantReadWriteLock();

  /**
   * A core in memory ({@code indexDir} null) or in the Lucene directory
   * {@code indexDir}/{@code name}, where what was committed survives a
   * restart, as in Solr; uncommitted documents are lost then, as in a Solr
   * without its update log.
   */
  Core(String name, String defaultField, Path indexDir, long warmingMillis) throws IOException {
    this.name = name;
    this.defaultField = defaultField;
    this.durable = indexDir != null;
    this.directory = durable ? FSDirectory.open(indexDir.resolve(name)) : new ByteBuffersDirectory();
    this.warmingMillis = warmingMillis;
    Map<String, Analyzer> perField = new LinkedHashMap<>();
    if (defaultField != null) perField.put(defaultField, new StandardAnalyzer());
    this.analyzer = new PerFieldAnalyzerWrapper(new KeywordAnalyzer(), perField);
    IndexWriterConfig config = new IndexWriterConfig(analyzer);
    config.setOpenMode(
        durable ? IndexWriterConfig.OpenMode.CREATE_OR_APPEND : IndexWriterConfig.OpenMode.CREATE);
    // Solr's default (solrconfig.xml ramBufferSizeMB): documents are buffered
    // up to 100 MB before a segment is written, not Lucene's 16 MB, so that
    // large batches make few segments and few merges.
    config.setRAMBufferSizeMB(100);
    // Nor are segments packed into compound files (Solr's useCompoundFile
    // is false): in memory that packing is only a copy of every new segment.
    config.setUseCompoundFile(false);
    config.getMergePolicy().setNoCFSRatio(0.0);
    this.writer = new IndexWriter(directory, config);
    // Searches see the writer's state as of the last refresh, which happens
    // only at a commit; nothing needs to reach the (in-memory) directory.
    this.searchers = new SearcherManager(writer, null);
  }

  /** Solr-style version numbers: increasing, derived from the clock. */
  private long nextVersion() {
    long now = System.currentTimeMillis() << 20;
    return lastVersion.updateAndGet(prev -> Math.max(prev + 1, now));
  }

  /** Adds one document (a JSON object); with {@code overwrite} it replaces the one with the same key. */
  void add(JsonNode json, boolean overwrite) throws SolrError, IOException {
    if (!json.isObject()) throw new SolrError(400, "Document must be a JSON object, got: " + abbreviate(json.toString()));
    Map<String, List<String>> fields = new LinkedHashMap<>();
    List<String> multi = new ArrayList<>();
    Iterator<Map.Entry<String, JsonNode>> it = json.fields();
    String id = null;
    JsonNode key = json.get(UNIQUE_KEY);
    if (key != null && key.isValueNode() && !key.isNull()) id = key.asText();
    while (it.hasNext()) {
      Map.Entry<String, JsonNode> e = it.next();
      List<String> values = new ArrayList<>();
      JsonNode v = e.getValue();
      if (v.isArray()) {
        multi.add(e.getKey());
        for (JsonNode element : v) values.add(scalar(id, e.getKey(), element));
      } else {
        values.add(scalar(id, e.getKey(), v));
      }
      values.removeIf(x -> x == null);
      if (!values.isEmpty() || v.isArray()) fields.put(e.getKey(), values);
    }
    List<String> keys = fields.get(UNIQUE_KEY);
    if (keys == null || keys.isEmpty()) {
      throw new SolrError(400, "Document is missing mandatory uniqueKey field: " + UNIQUE_KEY);
    }
    if (keys.size() > 1) {
      throw new SolrError(400, "Document contains multiple values for uniqueKey field: " + UNIQUE_KEY + "=" + keys);
    }
    id = keys.get(0);
    if (multi.contains(UNIQUE_KEY)) multi.remove(UNIQUE_KEY);
    List<NumberRangePrefixTree.NRShape> timeShapes = new ArrayList<>();
    List<String> times = fields.get(TIME_FIELD);
    if (times != null) {
      for (String t : times) timeShapes.add(parseTime(id, t));
    }
    if (!fields.containsKey(CREATION_TIME)) {
      fields.put(CREATION_TIME, List.of(Instant.now().truncatedTo(ChronoUnit.MILLIS).toString()));
    }

    Document doc = new Document();
    for (Map.Entry<String, List<String>> e : fields.entrySet()) {
      if (e.getKey().equals(VERSION)) continue;
      for (String value : e.getValue()) {
        if (e.getKey().equals(TIME_FIELD)) {
          doc.add(new StoredField(TIME_FIELD, value));
        } else {
          doc.add(new StringField(e.getKey(), value, Field.Store.YES));
          if (!multi.contains(e.getKey())) {
            doc.add(new SortedDocValuesField(e.getKey(), new BytesRef(value)));
          }
        }
        if (defaultField != null && !e.getKey().equals(CREATION_TIME)) {
          // The catch-all field holds the whole value and its words, both lower-cased.
          Tokenizer whole = new KeywordTokenizer();
          whole.setReader(new StringReader(value));
          doc.add(new Field(defaultField, new LowerCaseFilter(whole), TextField.TYPE_NOT_STORED));
          doc.add(new TextField(defaultField, value, Field.Store.NO));
        }
      }
    }
    for (NumberRangePrefixTree.NRShape shape : timeShapes) {
      for (Field f : timeStrategy.createIndexableFields(shape)) doc.add(f);
    }
    long version = nextVersion();
    doc.add(new StoredField(VERSION, version));
    doc.add(new NumericDocValuesField(VERSION, version));
    for (String m : multi) doc.add(new StoredField(MULTI, m));
    try {
      if (overwrite) {
        writer.updateDocument(new Term(UNIQUE_KEY, id), doc);
      } else {
        writer.addDocument(doc);
      }
    } catch (IllegalArgumentException e) {
      // For example a value longer than Lucene's largest term.
      throw new SolrError(400, "Exception writing document id " + id
          + " to the index; possible analysis error: " + e.getMessage());
    }
  }

  private static String scalar(String id, String field, JsonNode v) throws SolrError {
    if (v.isNull()) return null;
    if (v.isValueNode()) return v.asText();
    throw new SolrError(400, "ERROR: [doc=" + id + "] Error adding field '" + field + "'='"
        + abbreviate(v.toString()) + "' msg=nested values are not supported");
  }

  /** Parses a "time" value as a date-range field does: one date or a range [X TO Y]. */
  private NumberRangePrefixTree.NRShape parseTime(String id, String value) throws SolrError {
    String prefix = "ERROR: [doc=" + id + "] Error adding field '" + TIME_FIELD + "'='" + value + "' msg=";
    try {
      return dateTree.parseShape(value);
    } catch (ParseException e) {
      throw new SolrError(400, prefix + "Couldn't parse date because: " + e.getMessage());
    } catch (RuntimeException e) {
      throw new SolrError(400, prefix + e.getMessage());
    }
  }

  /** Whether {@code field} holds date ranges rather than strings. */
  static boolean isTimeField(String field) {
    return TIME_FIELD.equals(field);
  }

  /**
   * The documents whose "time" intersects {@code value} (a date or a range
   * [X TO Y], either end may be *); throws IllegalArgumentException with the
   * reason when the value is no date.
   */
  Query timeQuery(String value) {
    NumberRangePrefixTree.NRShape shape;
    try {
      shape = dateTree.parseShape(value);
    } catch (ParseException e) {
      throw new IllegalArgumentException("Couldn't parse date because: " + e.getMessage(), e);
    }
    return timeStrategy.makeQuery(new SpatialArgs(SpatialOperation.Intersects, shape));
  }

  void deleteById(String id) throws IOException {
    writer.deleteDocuments(new Term(UNIQUE_KEY, id));
  }

  void deleteByQuery(Query q) throws IOException {
    writer.deleteDocuments(q);
  }

  void deleteAll() throws IOException {
    writer.deleteAll();
  }

  /**
   * Makes every change so far visible to searches (and, with an index
   * directory, durable). With {@code warmingMillis}, opening the new searcher
   * takes that long, and beyond {@link #MAX_WARMING_SEARCHERS} commits at once
   * the commit is refused with Solr's 503; without, commits are immediate.
   */
  void commit() throws IOException, SolrError {
    if (warmingMillis == 0) {
      commitNow();
      return;
    }
    if (warming.incrementAndGet() > MAX_WARMING_SEARCHERS) {
      warming.decrementAndGet();
      throw new SolrError(503, "Error opening new searcher. exceeded limit of maxWarmingSearchers="
          + MAX_WARMING_SEARCHERS + ", try again later.");
    }
    try {
      if (warmingMillis > 0) Thread.sleep(warmingMillis);
      commitNow();
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
      throw new IOException(e);
    } finally {
      warming.decrementAndGet();
    }
  }

  /** A commit of the server itself (the admin handlers): no warming, no limit. */
  void commitNow() throws IOException {
    if (durable) writer.commit();
    searchers.maybeRefreshBlocking();
  }

  /** Result page of a search: the total number of matches and the requested documents. */
  static final class Page {
    final long numFound;
    final ArrayNode docs;
    /** The sort values of the last document of the page; null when the page is empty or unsorted. */
    final Object[] lastSortValues;

    Page(long numFound, ArrayNode docs) {
      this(numFound, docs, null);
    }

    Page(long numFound, ArrayNode docs, Object[] lastSortValues) {
      this.numFound = numFound;
      this.docs = docs;
      this.lastSortValues = lastSortValues;
    }
  }

  /** The Lucene sort field of {@code field}; "score" sorts by relevance. */
  static SortField sortField(String field, boolean descending) {
    if (field.equals("score")) return new SortField(null, SortField.Type.SCORE, !descending);
    if (field.equals(VERSION)) return new SortField(VERSION, SortField.Type.LONG, descending);
    SortField sf = new SortField(field, SortField.Type.STRING, descending);
    // As Solr's string type with sortMissingLast: documents without a value come last.
    sf.setMissingValue(descending ? SortField.STRING_FIRST : SortField.STRING_LAST);
    return sf;
  }

  /**
   * Runs {@code query} and returns documents {@code start} to {@code start + rows}
   * with the fields in {@code fl} (null: all). Without {@code sort} they come
   * by score, then in index order. With {@code after} (the sort values of the
   * last document of the previous page) the page begins right after that
   * document, as Solr's cursors do.
   */
  Page search(Query query, long start, long rows, List<String> fl, Sort sort, Object[] after)
      throws IOException {
    IndexSearcher searcher = searchers.acquire();
    try {
      int count = searcher.count(query);
      ArrayNode docs = JsonNodeFactory.instance.arrayNode();
      Object[] last = null;
      if (rows > 0 && start < count) {
        int n = (int) Math.min((long) count, start + rows);
        TopDocs top;
        if (sort == null) {
          top = searcher.search(query, n);
        } else if (after == null) {
          top = searcher.search(query, n, sort, sort.needsScores());
        } else {
          // Ties on the last document's values are skipped (every document
          // number is at most the last one): the unique key in the sort makes
          // them that document itself.
          int lastDoc = searcher.getIndexReader().maxDoc() - 1;
          FieldDoc previous = new FieldDoc(lastDoc, Float.NaN, after);
          top = searcher.searchAfter(previous, query, n, sort, sort.needsScores());
        }
        for (int i = (int) start; i < top.scoreDocs.length; ++i) {
          ScoreDoc sd = top.scoreDocs[i];
          docs.add(toJson(searcher.doc(sd.doc), fl));
          if (sd instanceof FieldDoc) last = ((FieldDoc) sd).fields;
        }
      }
      return new Page(count, docs, last);
    } finally {
      searchers.release(searcher);
    }
  }

  /**
   * Solr's field facet: the number of documents matching {@code query} that
   * hold each value of {@code field} (a document counts once per distinct
   * value). With {@code mincount} 0 the values of the field that no matching
   * document holds are listed too, with 0, as Solr lists every indexed term.
   * Sorted by count, most first, ties in index (byte) order, or in index
   * order alone when {@code byCount} is false; then {@code offset} and
   * {@code limit} (negative: all) apply.
   */
  List<Map.Entry<String, Long>> facet(Query query, String field, long mincount, long offset,
      long limit, boolean byCount) throws IOException {
    IndexSearcher searcher = searchers.acquire();
    try {
      java.util.TreeMap<String, Long> counts = new java.util.TreeMap<>(
          (a, b) -> new BytesRef(a).compareTo(new BytesRef(b)));
      if (mincount <= 0) {
        for (LeafReaderContext leaf : searcher.getIndexReader().leaves()) {
          org.apache.lucene.index.Terms terms = leaf.reader().terms(field);
          if (terms == null) continue;
          org.apache.lucene.index.TermsEnum it = terms.iterator();
          for (BytesRef term = it.next(); term != null; term = it.next()) {
            counts.putIfAbsent(term.utf8ToString(), 0L);
          }
        }
      }
      int total = Math.max(1, searcher.count(query));
      for (ScoreDoc sd : searcher.search(query, total).scoreDocs) {
        java.util.Set<String> seen = new java.util.HashSet<>();
        for (IndexableField f : searcher.doc(sd.doc).getFields(field)) {
          String value = f.stringValue();
          if (value != null && seen.add(value)) counts.merge(value, 1L, Long::sum);
        }
      }
      List<Map.Entry<String, Long>> out = new ArrayList<>();
      for (Map.Entry<String, Long> e : counts.entrySet()) {
        if (e.getValue() >= mincount) out.add(Map.entry(e.getKey(), e.getValue()));
      }
      // A stable sort keeps the index order among equal counts.
      if (byCount) out.sort((a, b) -> Long.compare(b.getValue(), a.getValue()));
      int from = (int) Math.min(out.size(), Math.max(0, offset));
      int to = limit < 0 ? out.size() : (int) Math.min(out.size(), from + limit);
      return new ArrayList<>(out.subList(from, to));
    } finally {
      searchers.release(searcher);
    }
  }

  private static ObjectNode toJson(Document doc, List<String> fl) {
    List<String> multi = new ArrayList<>();
    for (IndexableField f : doc.getFields(MULTI)) multi.add(f.stringValue());
    Map<String, List<IndexableField>> byName = new LinkedHashMap<>();
    for (IndexableField f : doc.getFields()) {
      if (f.name().equals(MULTI)) continue;
      byName.computeIfAbsent(f.name(), k -> new ArrayList<>()).add(f);
    }
    ObjectNode out = JsonNodeFactory.instance.objectNode();
    for (Map.Entry<String, List<IndexableField>> e : byName.entrySet()) {
      String field = e.getKey();
      if (fl != null && !fl.contains(field) && !fl.contains("*")) continue;
      List<IndexableField> values = e.getValue();
      if (field.equals(VERSION)) {
        out.put(field, values.get(0).numericValue().longValue());
      } else if (values.size() == 1 && !multi.contains(field)) {
        out.put(field, values.get(0).stringValue());
      } else {
        ArrayNode arr = out.putArray(field);
        for (IndexableField v : values) arr.add(v.stringValue());
      }
    }
    return out;
  }

  /** The "file" values of all visible documents, sorted. */
  List<String> files() throws IOException {
    IndexSearcher searcher = searchers.acquire();
    try {
      List<String> out = new ArrayList<>();
      for (LeafReaderContext leaf : searcher.getIndexReader().leaves()) {
        Bits live = leaf.reader().getLiveDocs();
        for (int d = 0; d < leaf.reader().maxDoc(); ++d) {
          if (live != null && !live.get(d)) continue;
          Document doc = leaf.reader().document(d, Collections.singleton(UNIQUE_KEY));
          String f = doc.get(UNIQUE_KEY);
          if (f != null) out.add(f);
        }
      }
      Collections.sort(out);
      return out;
    } finally {
      searchers.release(searcher);
    }
  }

  Query matchAll() {
    return new MatchAllDocsQuery();
  }

  static String abbreviate(String s) {
    return s.length() <= 200 ? s : s.substring(0, 200) + "...";
  }
}
