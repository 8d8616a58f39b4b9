package tesmo.solrserver;

import org.apache.lucene.document.LongPoint;
import org.apache.lucene.queryparser.classic.ParseException;
import org.apache.lucene.queryparser.classic.QueryParser;
import org.apache.lucene.search.DocValuesFieldExistsQuery;
import org.apache.lucene.search.Query;

/**
 * Lucene's classic query parser set up as Solr's standard parser: leading
 * wildcards allowed, a term without a field refused when the core has no
 * default search field, a field the schema does not know refused, each field
 * analysed by its type (strings whole, text by its query analyzer), terms and
 * ranges on date range fields matched as date ranges and on dates and
 * numbers as points.
 */
final class SolrQueryParser extends QueryParser {
  /** Stands for "no default field"; no real field can have this name. */
  private static final String NO_FIELD = "\u0000no-default-field";

  static final String NO_DEFAULT_FIELD_MESSAGE =
      "no field name specified in query and no default specified via 'df' param";

  /** Thrown (wrapped by the parser) when a clause has no field and there is no default. */
  static final class NoDefaultField extends ParseException {
    private static final long serialVersionUID = 1L;

    NoDefaultField() {
      super(NO_DEFAULT_FIELD_MESSAGE);
    }
  }

  private final Core core;

  SolrQueryParser(String defaultField, Core core) {
    super(defaultField == null ? NO_FIELD : defaultField, core.queryAnalyzer);
    this.core = core;
    setAllowLeadingWildcard(true);
  }

  /** Thrown (wrapped by the parser) for a value its field cannot take, reported as it stands. */
  static final class InvalidDate extends ParseException {
    private static final long serialVersionUID = 1L;

    InvalidDate(String message) {
      super(message);
    }
  }

  /** Thrown (wrapped by the parser) for a field the schema does not know. */
  static final class UndefinedField extends ParseException {
    private static final long serialVersionUID = 1L;

    UndefinedField(String field) {
      super("undefined field " + field);
    }
  }

  /** A query on a date range field; an invalid date fails the parse. */
  private Query rangeQuery(String field, String value) throws ParseException {
    try {
      return core.rangeQuery(field, value);
    } catch (IllegalArgumentException e) {
      throw new InvalidDate(e.getMessage());
    }
  }

  private long point(Schema.Field def, String value) throws ParseException {
    try {
      return Core.pointValue(def, value);
    } catch (IllegalArgumentException e) {
      throw new InvalidDate(e.getMessage());
    }
  }

  /** The schema's definition of {@code field}; null for "*" (all fields). */
  private Schema.Field check(String field) throws ParseException {
    if (NO_FIELD.equals(field)) throw new NoDefaultField();
    if (field.equals("*")) return null;
    Schema.Field def = core.schema.field(field);
    if (def == null) throw new UndefinedField(field);
    return def;
  }

  private static boolean isPoint(Schema.Field def) {
    return def != null && (def.kind() == Schema.Kind.DATE || def.kind() == Schema.Kind.LONG);
  }

  private static boolean isRange(Schema.Field def) {
    return def != null && def.kind() == Schema.Kind.DATE_RANGE;
  }

  @Override
  protected Query getFieldQuery(String field, String queryText, boolean quoted) throws ParseException {
    Schema.Field def = check(field);
    if (isRange(def)) return rangeQuery(field, queryText);
    if (isPoint(def)) return LongPoint.newExactQuery(field, point(def, queryText));
    return super.getFieldQuery(field, queryText, quoted);
  }

  @Override
  protected Query getFieldQuery(String field, String queryText, int slop) throws ParseException {
    check(field);
    return super.getFieldQuery(field, queryText, slop);
  }

  @Override
  protected Query getRangeQuery(String field, String part1, String part2, boolean startInclusive,
      boolean endInclusive) throws ParseException {
    Schema.Field def = check(field);
    if (isRange(def)) {
      if (!startInclusive || !endInclusive) throw new InvalidDate("Exclusive ranges not supported");
      return rangeQuery(field, "[" + (part1 == null ? "*" : part1) + " TO " + (part2 == null ? "*" : part2) + "]");
    }
    if (isPoint(def)) {
      long low = part1 == null || part1.equals("*") ? Long.MIN_VALUE : point(def, part1);
      long high = part2 == null || part2.equals("*") ? Long.MAX_VALUE : point(def, part2);
      if (!startInclusive && low != Long.MAX_VALUE) ++low;
      if (!endInclusive && high != Long.MIN_VALUE) --high;
      return LongPoint.newRangeQuery(field, low, high);
    }
    return super.getRangeQuery(field, part1, part2, startInclusive, endInclusive);
  }

  @Override
  protected Query getPrefixQuery(String field, String termStr) throws ParseException {
    Schema.Field def = check(field);
    if (isPoint(def)) throw new InvalidDate("Can't run prefix queries on numeric fields");
    return super.getPrefixQuery(field, termStr);
  }

  @Override
  protected Query getWildcardQuery(String field, String termStr) throws ParseException {
    Schema.Field def = check(field);
    if (isPoint(def)) {
      // field:* asks for the documents that have a value.
      if (termStr.equals("*")) return new DocValuesFieldExistsQuery(field);
      throw new InvalidDate("Can't run wildcard queries on numeric fields");
    }
    return super.getWildcardQuery(field, termStr);
  }

  @Override
  protected Query getRegexpQuery(String field, String termStr) throws ParseException {
    check(field);
    return super.getRegexpQuery(field, termStr);
  }

  @Override
  protected Query getFuzzyQuery(String field, String termStr, float minSimilarity) throws ParseException {
    check(field);
    return super.getFuzzyQuery(field, termStr, minSimilarity);
  }

  /**
   * Parses {@code q} into a Lucene query, reporting failures the way Solr does.
   */
  static Query parseQuery(String q, String defaultField, Core core) throws SolrError {
    SolrQueryParser parser = new SolrQueryParser(defaultField, core);
    try {
      return parser.parse(q);
    } catch (ParseException e) {
      for (Throwable t = e; t != null; t = t.getCause()) {
        if (t instanceof NoDefaultField) throw new SolrError(400, NO_DEFAULT_FIELD_MESSAGE);
        if (t instanceof InvalidDate || t instanceof UndefinedField) throw new SolrError(400, t.getMessage());
      }
      throw new SolrError(400, "org.apache.solr.search.SyntaxError: " + e.getMessage(),
          SolrError.PARSE_EXCEPTION);
    } catch (RuntimeException e) {
      // Too many boolean clauses, an automaton that is too complex and the like.
      throw new SolrError(400, "org.apache.solr.search.SyntaxError: Cannot parse '" + q + "': "
          + e.getMessage(), SolrError.PARSE_EXCEPTION);
    }
  }
}
