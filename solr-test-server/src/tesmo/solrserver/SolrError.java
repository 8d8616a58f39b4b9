package tesmo.solrserver;

import com.fasterxml.jackson.databind.node.ArrayNode;
import com.fasterxml.jackson.databind.node.JsonNodeFactory;
import com.fasterxml.jackson.databind.node.ObjectNode;

/**
 * A failed request as Solr reports it: an HTTP status and an error object
 * with "metadata" (error class and root error class), "msg" and "code".
 */
final class SolrError extends Exception {
  private static final long serialVersionUID = 1L;
  static final String SOLR_EXCEPTION = "org.apache.solr.common.SolrException";
  static final String PARSE_EXCEPTION = "org.apache.solr.parser.ParseException";

  final int status;
  final String rootClass;

  SolrError(int status, String message) {
    this(status, message, SOLR_EXCEPTION);
  }

  SolrError(int status, String message, String rootClass) {
    super(message);
    this.status = status;
    this.rootClass = rootClass;
  }

  ObjectNode toJson() {
    ObjectNode error = JsonNodeFactory.instance.objectNode();
    ArrayNode meta = error.putArray("metadata");
    meta.add("error-class").add(SOLR_EXCEPTION).add("root-error-class").add(rootClass);
    error.put("msg", getMessage());
    error.put("code", status);
    return error;
  }
}
