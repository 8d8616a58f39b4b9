package tesmo.solrserver;

import org.apache.lucene.queryparser.classic.ParseException;
import org.apache.lucene.queryparser.classic.QueryParser;
import org.apache.lucene.search.Query;

/**
 * Lucene's classic query parser set up as Solr's standard parser: leading
 * wildcards allowed, a term without a field refused when the core has no
 * default search field, and terms and ranges on "time" matched as date
 * ranges.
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
    super(defaultField == null ? NO_FIELD : defaultField, core.analyzer);
    this.core = core;
    setAllowLeadingWildcard(true);
  }

  /** Thrown (wrapped by the parser) for a value that is no date, reported as it stands. */
  static final class InvalidDate extends ParseException {
    private static final long serialVersionUID = 1L;

    InvalidDate(String message) {
      super(message);
    }
  }

  /** A query on the date-range field "time"; an invalid date fails the parse. */
  private Query timeQuery(String value) throws ParseException {
    try {
      return core.timeQuery(value);
    } catch (IllegalArgumentException e) {
      throw new InvalidDate(e.getMessage());
    }
  }

  private static void check(String field) throws ParseException {
    if (NO_FIELD.equals(field)) throw new NoDefaultField();
  }

  @Override
  protected Query getFieldQuery(String field, String queryText, boolean quoted) throws ParseException {
    check(field);
    if (Core.isTimeField(field)) return timeQuery(queryText);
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
    check(field);
    if (Core.isTimeField(field)) {
      if (!startInclusive || !endInclusive) throw new InvalidDate("Exclusive ranges not supported");
      return timeQuery("[" + (part1 == null ? "*" : part1) + " TO " + (part2 == null ? "*" : part2) + "]");
    }
    return super.getRangeQuery(field, part1, part2, startInclusive, endInclusive);
  }

  @Override
  protected Query getPrefixQuery(String field, String termStr) throws ParseException {
    check(field);
    return super.getPrefixQuery(field, termStr);
  }

  @Override
  protected Query getWildcardQuery(String field, String termStr) throws ParseException {
    check(field);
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
        if (t instanceof InvalidDate) throw new SolrError(400, t.getMessage());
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
