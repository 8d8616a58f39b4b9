package tesmo.solrserver;

import com.fasterxml.jackson.databind.JsonNode;
import com.fasterxml.jackson.databind.node.ArrayNode;
import com.fasterxml.jackson.databind.node.JsonNodeFactory;
import com.fasterxml.jackson.databind.node.ObjectNode;
import java.io.IOException;
import java.io.StringReader;
import java.text.ParseException;
import java.time.Instant;
import java.time.format.DateTimeParseException;
import java.time.temporal.ChronoUnit;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HashSet;
import java.util.Iterator;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.nio.file.Path;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.locks.ReadWriteLock;
import java.util.concurrent.locks.ReentrantReadWriteLock;
import org.apache.lucene.analysis.Analyzer;
import org.apache.lucene.analysis.DelegatingAnalyzerWrapper;
import org.apache.lucene.analysis.LowerCaseFilter;
import org.apache.lucene.analysis.Tokenizer;
import org.apache.lucene.analysis.core.KeywordAnalyzer;
import org.apache.lucene.analysis.core.KeywordTokenizer;
import org.apache.lucene.document.Document;
import org.apache.lucene.document.Field;
import org.apache.lucene.document.LongPoint;
import org.apache.lucene.document.NumericDocValuesField;
import org.apache.lucene.document.SortedDocValuesField;
import org.apache.lucene.document.SortedNumericDocValuesField;
import org.apache.lucene.document.SortedSetDocValuesField;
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
 * One core: a Lucene index whose fields follow a {@link Schema}. The unique
 * key replaces older documents; strings are indexed whole, text fields by
 * their analyzers, date ranges (a search matches the ranges it intersects),
 * dates and numbers as points; "_version_" is added to each document on
 * insertion. Single-valued strings, dates and numbers carry doc values, so
 * that searches can sort on them (documents without a value sort last).
 *
 * Changes become visible to searches only at a commit. Update requests of one
 * core run concurrently, as in Solr (Lucene's IndexWriter is thread-safe),
 * each holding the read side of {@code updateLock}; clearing the core takes
 * its write side, so that it never interleaves with a request. Searches run
 * concurrently with everything.
 */
final class Core {
  static final String VERSION = "_version_";
  /** Hidden stored field naming the fields a document gave as arrays (open schema). */
  private static final String MULTI = "\u0000multi";

  final String name;
  final Schema schema;
  /** The analyzers of the index and of queries: each field's own, exact strings for the rest. */
  final Analyzer indexAnalyzer;
  final Analyzer queryAnalyzer;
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
  /** The prefix-tree strategy of each date range field, by name. */
  private final Map<String, NumberRangePrefixTreeStrategy> rangeStrategies = new ConcurrentHashMap<>();
  private final AtomicLong lastVersion = new AtomicLong();
  final ReadWriteLock updateLock = new ReentrantReadWriteLock();

  /** The analyzer of each field by its schema: text fields their own, other fields exact. */
  private static final class FieldAnalyzers extends DelegatingAnalyzerWrapper {
    private final Schema schema;
    private final boolean query;
    private final Analyzer exact = new KeywordAnalyzer();

    FieldAnalyzers(Schema schema, boolean query) {
      super(PER_FIELD_REUSE_STRATEGY);
      this.schema = schema;
      this.query = query;
    }

    @Override
    protected Analyzer getWrappedAnalyzer(String fieldName) {
      Schema.Field f = schema.field(fieldName);
      if (f == null || f.type.indexAnalyzer == null) return exact;
      return query ? f.type.queryAnalyzer : f.type.indexAnalyzer;
    }
  }

  /**
   * A core in memory ({@code indexDir} null) or in the Lucene directory
   * {@code indexDir}/{@code name}, where what was committed survives a
   * restart, as in Solr; uncommitted documents are lost then, as in a Solr
   * without its update log.
   */
  Core(String name, Schema schema, Path indexDir, long warmingMillis) throws IOException {
    this.name = name;
    this.schema = schema;
    this.durable = indexDir != null;
    this.directory = durable ? FSDirectory.open(indexDir.resolve(name)) : new ByteBuffersDirectory();
    this.warmingMillis = warmingMillis;
    this.indexAnalyzer = new FieldAnalyzers(schema, false);
    this.queryAnalyzer = new FieldAnalyzers(schema, true);
    IndexWriterConfig config = new IndexWriterConfig(indexAnalyzer);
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

  /**
   * Adds one document (a JSON object); with {@code overwrite} it replaces the
   * one with the same key. Refuses it as Solr does: without the unique key, with
   * a field the schema does not know, several values for a single-valued
   * field, a value its type cannot take, or without a required field.
   */
  void add(JsonNode json, boolean overwrite) throws SolrError, IOException {
    if (!json.isObject()) throw new SolrError(400, "Document must be a JSON object, got: " + abbreviate(json.toString()));
    String uniqueKey = schema.uniqueKey;
    String id = null;
    JsonNode key = json.get(uniqueKey);
    if (key != null && key.isValueNode() && !key.isNull()) id = key.asText();
    // The document's fields in its order, each value as text; null values are left out.
    Map<String, List<String>> fields = new LinkedHashMap<>();
    Set<String> arrays = new HashSet<>();
    Iterator<Map.Entry<String, JsonNode>> it = json.fields();
    while (it.hasNext()) {
      Map.Entry<String, JsonNode> e = it.next();
      List<String> values = new ArrayList<>();
      JsonNode v = e.getValue();
      if (v.isArray()) {
        arrays.add(e.getKey());
        for (JsonNode element : v) values.add(scalar(id, e.getKey(), element));
      } else {
        values.add(scalar(id, e.getKey(), v));
      }
      values.removeIf(x -> x == null);
      if (!values.isEmpty()) fields.put(e.getKey(), values);
    }
    List<String> keys = fields.get(uniqueKey);
    if (keys == null || keys.isEmpty()) {
      throw new SolrError(400, "Document is missing mandatory uniqueKey field: " + uniqueKey);
    }
    if (keys.size() > 1) {
      throw new SolrError(400, "Document contains multiple values for uniqueKey field: " + uniqueKey + "=" + keys);
    }
    id = keys.get(0);
    String refused = "ERROR: [doc=" + id + "] ";

    Document doc = new Document();
    Set<String> present = new HashSet<>();
    for (Map.Entry<String, List<String>> e : fields.entrySet()) {
      String field = e.getKey();
      if (field.equals(VERSION)) continue;
      List<String> values = e.getValue();
      Schema.Field def = schema.field(field);
      if (def == null) throw new SolrError(400, refused + "unknown field '" + field + "'");
      boolean multiValued = def.multiValued == null ? arrays.contains(field) : def.multiValued;
      if (!multiValued && values.size() > 1) {
        throw new SolrError(400, refused + "multiple values encountered for non multiValued field " + field + ": " + values);
      }
      if (def.multiValued == null && multiValued) doc.add(new StoredField(MULTI, field));
      String shown = values.size() == 1 ? values.get(0) : values.toString();
      List<Schema.Field> copies = schema.copyTargets(field);
      try {
        for (String value : values) {
          addValue(doc, def, value, multiValued);
          for (Schema.Field target : copies) {
            boolean targetMulti = target.multiValued == null || target.multiValued;
            if (!targetMulti && present.contains(target.name)) {
              throw new SolrError(400, refused + "multiple values encountered for non multiValued copy field "
                  + target.name + ": " + value);
            }
            addValue(doc, target, value, targetMulti);
            present.add(target.name);
          }
        }
      } catch (InvalidValue err) {
        throw new SolrError(400, refused + "Error adding field '" + field + "'='" + shown + "' msg=" + err.getMessage());
      }
      present.add(field);
    }
    for (Schema.Field def : schema.completing()) {
      if (present.contains(def.name)) continue;
      if (def.defaultValue == null) throw new SolrError(400, refused + "missing required field: " + def.name);
      try {
        addValue(doc, def, def.defaultValue, false);
      } catch (InvalidValue err) {
        throw new SolrError(400, refused + "Error adding field '" + def.name + "'='" + def.defaultValue
            + "' msg=" + err.getMessage());
      }
    }
    long version = nextVersion();
    doc.add(new StoredField(VERSION, version));
    doc.add(new NumericDocValuesField(VERSION, version));
    try {
      if (overwrite) {
        writer.updateDocument(new Term(uniqueKey, id), doc);
      } else {
        writer.addDocument(doc);
      }
    } catch (IllegalArgumentException e) {
      // For example a value longer than Lucene's largest term.
      throw new SolrError(400, "Exception writing document id " + id
          + " to the index; possible analysis error: " + e.getMessage());
    }
  }

  /** A value that its field's type cannot take; the message says why. */
  private static final class InvalidValue extends Exception {
    private static final long serialVersionUID = 1L;

    InvalidValue(String message) {
      super(message);
    }
  }

  /** Adds the Lucene fields of one value of {@code def} to {@code doc}, by the field's type. */
  private void addValue(Document doc, Schema.Field def, String value, boolean multiValued)
      throws InvalidValue {
    String field = def.name;
    // Doc values stand in for Solr's uninverting of single-valued indexed
    // fields too, so that sorting on them works as it does there; in the open
    // schema a field given as an array has none.
    boolean singleDocValues = !multiValued && (def.docValues || def.indexed);
    boolean multiDocValues = multiValued && def.docValues && def.multiValued != null;
    switch (def.kind()) {
      case STRING:
        if (def.indexed) doc.add(new StringField(field, value, Field.Store.NO));
        if (singleDocValues) doc.add(new SortedDocValuesField(field, new BytesRef(value)));
        if (multiDocValues) doc.add(new SortedSetDocValuesField(field, new BytesRef(value)));
        break;
      case TEXT:
        if (def.indexed) doc.add(new Field(field, value, TextField.TYPE_NOT_STORED));
        break;
      case CATCH_ALL: {
        // The whole value and its words, both lower-cased.
        Tokenizer whole = new KeywordTokenizer();
        whole.setReader(new StringReader(value));
        doc.add(new Field(field, new LowerCaseFilter(whole), TextField.TYPE_NOT_STORED));
        doc.add(new TextField(field, value, Field.Store.NO));
        break;
      }
      case DATE_RANGE: {
        NumberRangePrefixTree.NRShape shape;
        try {
          shape = dateTree.parseShape(value);
        } catch (ParseException e) {
          throw new InvalidValue("Couldn't parse date because: " + e.getMessage());
        } catch (RuntimeException e) {
          throw new InvalidValue(e.getMessage());
        }
        if (def.indexed) for (Field f : rangeStrategy(field).createIndexableFields(shape)) doc.add(f);
        break;
      }
      case DATE: {
        Instant instant = parseDate(value);
        long millis = instant.toEpochMilli();
        addNumber(doc, def, millis, singleDocValues, multiDocValues);
        if (def.stored) doc.add(new StoredField(field, instant.toString()));
        return;
      }
      case LONG: {
        long n;
        try {
          n = Long.parseLong(value.trim());
        } catch (NumberFormatException e) {
          throw new InvalidValue("For input string: \"" + value + "\"");
        }
        addNumber(doc, def, n, singleDocValues, multiDocValues);
        if (def.stored) doc.add(new StoredField(field, n));
        return;
      }
    }
    if (def.stored && def.kind() != Schema.Kind.CATCH_ALL) doc.add(new StoredField(field, value));
  }

  private static void addNumber(Document doc, Schema.Field def, long n, boolean single, boolean multi) {
    if (def.indexed) doc.add(new LongPoint(def.name, n));
    if (single) doc.add(new NumericDocValuesField(def.name, n));
    if (multi) doc.add(new SortedNumericDocValuesField(def.name, n));
  }

  /**
   * A date as Solr's date fields take it: "NOW", or an instant in ISO-8601
   * form in UTC ("2005-03-01T06:00:00Z", optionally with fractions of a
   * second); kept to the millisecond.
   */
  static Instant parseDate(String value) throws InvalidValue {
    if (value.equals("NOW")) return Instant.now().truncatedTo(ChronoUnit.MILLIS);
    if (value.indexOf('Z') < 0) throw new InvalidValue("Invalid Date String:'" + value + "'");
    try {
      return Instant.parse(value).truncatedTo(ChronoUnit.MILLIS);
    } catch (DateTimeParseException e) {
      throw new InvalidValue("Invalid Date in Date Math String:'" + value + "'");
    }
  }

  private static String scalar(String id, String field, JsonNode v) throws SolrError {
    if (v.isNull()) return null;
    if (v.isValueNode()) return v.asText();
    throw new SolrError(400, "ERROR: [doc=" + id + "] Error adding field '" + field + "'='"
        + abbreviate(v.toString()) + "' msg=nested values are not supported");
  }

  private NumberRangePrefixTreeStrategy rangeStrategy(String field) {
    return rangeStrategies.computeIfAbsent(field, f -> new NumberRangePrefixTreeStrategy(dateTree, f));
  }

  /**
   * The documents whose date range {@code field} intersects {@code value} (a
   * date or a range [X TO Y], either end may be *); throws
   * IllegalArgumentException with the reason when the value is no date.
   */
  Query rangeQuery(String field, String value) {
    NumberRangePrefixTree.NRShape shape;
    try {
      shape = dateTree.parseShape(value);
    } catch (ParseException e) {
      throw new IllegalArgumentException("Couldn't parse date because: " + e.getMessage(), e);
    }
    return rangeStrategy(field).makeQuery(new SpatialArgs(SpatialOperation.Intersects, shape));
  }

  /**
   * The number a query value of a date or number field stands for; throws
   * IllegalArgumentException with Solr's message when it is none.
   */
  static long pointValue(Schema.Field def, String value) {
    try {
      if (def.kind() == Schema.Kind.DATE) return parseDate(value).toEpochMilli();
      return Long.parseLong(value.trim());
    } catch (InvalidValue e) {
      throw new IllegalArgumentException(e.getMessage(), e);
    } catch (NumberFormatException e) {
      throw new IllegalArgumentException("Invalid Number: " + value, e);
    }
  }

  void deleteById(String id) throws IOException {
    writer.deleteDocuments(new Term(schema.uniqueKey, id));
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

  /**
   * The Lucene sort field of {@code field}; "score" sorts by relevance.
   * Strings, dates and numbers sort when single-valued, as in Solr; a field
   * the schema does not know, a multi-valued one and the others are refused.
   */
  SortField sortField(String field, boolean descending) throws SolrError {
    if (field.equals("score")) return new SortField(null, SortField.Type.SCORE, !descending);
    if (field.equals(VERSION)) return new SortField(VERSION, SortField.Type.LONG, descending);
    Schema.Field def = schema.field(field);
    if (def == null) throw new SolrError(400, "sort param field can't be found: " + field);
    if (Boolean.TRUE.equals(def.multiValued)) {
      throw new SolrError(400, "can not sort on multivalued field: " + field + " of type: " + def.type.name);
    }
    switch (def.kind()) {
      case STRING: {
        if (!def.docValues && !def.indexed) break;
        SortField sf = new SortField(field, SortField.Type.STRING, descending);
        // As Solr's string type with sortMissingLast: documents without a value come last.
        sf.setMissingValue(descending ? SortField.STRING_FIRST : SortField.STRING_LAST);
        return sf;
      }
      case DATE:
      case LONG: {
        if (!def.docValues) break;
        SortField sf = new SortField(field, SortField.Type.LONG, descending);
        sf.setMissingValue(descending ? Long.MIN_VALUE : Long.MAX_VALUE);
        return sf;
      }
      default:
        break;
    }
    throw new SolrError(400, "can not sort on a field w/o docValues unless it is indexed=true"
        + " uninvertible=true and the type supports Uninversion: " + field);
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

  /**
   * A stored document as Solr returns it: the fields in {@code fl} (null:
   * all), multi-valued ones as arrays, numbers as numbers.
   */
  private ObjectNode toJson(Document doc, List<String> fl) {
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
      Schema.Field def = schema.field(field);
      boolean array = def != null && def.multiValued != null ? def.multiValued : multi.contains(field);
      if (array) {
        ArrayNode arr = out.putArray(field);
        for (IndexableField v : values) {
          if (v.numericValue() != null) {
            arr.add(v.numericValue().longValue());
          } else {
            arr.add(v.stringValue());
          }
        }
      } else if (values.get(0).numericValue() != null) {
        out.put(field, values.get(0).numericValue().longValue());
      } else {
        out.put(field, values.get(0).stringValue());
      }
    }
    return out;
  }

  /** The unique keys of all visible documents, sorted. */
  List<String> files() throws IOException {
    IndexSearcher searcher = searchers.acquire();
    try {
      List<String> out = new ArrayList<>();
      for (LeafReaderContext leaf : searcher.getIndexReader().leaves()) {
        Bits live = leaf.reader().getLiveDocs();
        for (int d = 0; d < leaf.reader().maxDoc(); ++d) {
          if (live != null && !live.get(d)) continue;
          Document doc = leaf.reader().document(d, Collections.singleton(schema.uniqueKey));
          String f = doc.get(schema.uniqueKey);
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
