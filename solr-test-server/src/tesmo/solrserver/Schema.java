package tesmo.solrserver;

import java.io.IOException;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import javax.xml.XMLConstants;
import javax.xml.parsers.DocumentBuilder;
import javax.xml.parsers.DocumentBuilderFactory;
import javax.xml.parsers.ParserConfigurationException;
import org.apache.lucene.analysis.Analyzer;
import org.apache.lucene.analysis.custom.CustomAnalyzer;
import org.apache.lucene.analysis.standard.StandardAnalyzer;
import org.apache.lucene.analysis.util.AbstractAnalysisFactory;
import org.apache.lucene.analysis.util.CharFilterFactory;
import org.apache.lucene.analysis.util.TokenFilterFactory;
import org.apache.lucene.analysis.util.TokenizerFactory;
import org.w3c.dom.Element;
import org.w3c.dom.Node;
import org.xml.sax.SAXException;

/**
 * The fields of a core and their types, as a Solr schema file declares them
 * (managed-schema or schema.xml: fieldType, field, dynamicField, copyField,
 * uniqueKey), or the open schema of a core started without one.
 *
 * <p>Of Solr's field type classes those that a file index uses are known:
 * StrField (exact strings), TextField (analysed by its analyzer chain, built
 * from Lucene's analysis factories), DateRangeField, DatePointField and
 * LongPointField. A schema with another class, a field of an unknown type, a
 * copyField between unknown fields or a uniqueKey that is not a single-valued
 * string is refused, as Solr refuses to load such a core.
 *
 * <p>The open schema knows "file" (the unique key), "time" (a date range) and
 * "creation_time" (a date set at insertion); every other name is an exact
 * string, multi-valued when a document gives an array. With a default field,
 * every value but creation_time is also copied into that catch-all field,
 * indexed whole and split into words, both lower-cased.
 *
 * <p>Immutable after construction, safe to read from any thread.
 */
final class Schema {
  /** How a field's values are checked, indexed, searched and returned. */
  enum Kind {
    STRING, TEXT, DATE_RANGE, DATE, LONG,
    /** The catch-all field of the open schema: whole values and their words. */
    CATCH_ALL
  }

  static final class FieldType {
    final String name;
    final String className;
    final Kind kind;
    final Analyzer indexAnalyzer; // TEXT only
    final Analyzer queryAnalyzer; // TEXT only
    /** The field properties a type sets for its fields (indexed, stored, docValues, multiValued). */
    final Map<String, String> properties;

    FieldType(String name, String className, Kind kind, Analyzer indexAnalyzer,
        Analyzer queryAnalyzer, Map<String, String> properties) {
      this.name = name;
      this.className = className;
      this.kind = kind;
      this.indexAnalyzer = indexAnalyzer;
      this.queryAnalyzer = queryAnalyzer;
      this.properties = properties;
    }
  }

  static final class Field {
    final String name;
    final FieldType type;
    final boolean indexed;
    final boolean stored;
    final boolean docValues;
    /** Null in the open schema: multi-valued when a document gives an array. */
    final Boolean multiValued;
    final boolean required;
    /** Null: none. "NOW" on a date field is the time of insertion. */
    final String defaultValue;

    Field(String name, FieldType type, boolean indexed, boolean stored, boolean docValues,
        Boolean multiValued, boolean required, String defaultValue) {
      this.name = name;
      this.type = type;
      this.indexed = indexed;
      this.stored = stored;
      this.docValues = docValues;
      this.multiValued = multiValued;
      this.required = required;
      this.defaultValue = defaultValue;
    }

    Kind kind() {
      return type.kind;
    }

    /** A field of this definition under another name (a dynamic field's match). */
    Field named(String other) {
      return new Field(other, type, indexed, stored, docValues, multiValued, required, defaultValue);
    }
  }

  /** Thrown for a schema that a core cannot use, with the reason. */
  static final class Invalid extends Exception {
    private static final long serialVersionUID = 1L;

    Invalid(String message) {
      super(message);
    }
  }

  final String uniqueKey;
  /** True for the open schema, which takes any field. */
  final boolean open;
  private final Map<String, Field> fields;
  /** Patterns "prefix*" or "*suffix", longest first, as Solr matches them. */
  private final List<Field> dynamicFields;
  /** Copy targets by source name; a source "*" or "prefix*" or "*suffix" matches by pattern. */
  private final Map<String, List<Field>> copyFields;
  /** The fields that get a value when a document has none (a default, or required). */
  private final List<Field> completing;
  private final String catchAll; // open schema only; null: none

  private Schema(String uniqueKey, boolean open, Map<String, Field> fields, List<Field> dynamicFields,
      Map<String, List<Field>> copyFields, String catchAll) {
    this.uniqueKey = uniqueKey;
    this.open = open;
    this.fields = fields;
    this.dynamicFields = dynamicFields;
    this.copyFields = copyFields;
    this.catchAll = catchAll;
    List<Field> c = new ArrayList<>();
    for (Field f : fields.values()) if (f.defaultValue != null || f.required) c.add(f);
    this.completing = Collections.unmodifiableList(c);
  }

  private static final FieldType OPEN_STRING =
      new FieldType("string", "solr.StrField", Kind.STRING, null, null, Map.of());

  /** The open schema, with the catch-all field {@code defaultField} (null: none). */
  static Schema open(String defaultField) {
    Map<String, Field> fields = new LinkedHashMap<>();
    fields.put("file", new Field("file", OPEN_STRING, true, true, true, false, false, null));
    FieldType range = new FieldType("date_range", "solr.DateRangeField", Kind.DATE_RANGE, null, null, Map.of());
    fields.put("time", new Field("time", range, true, true, false, null, false, null));
    FieldType date = new FieldType("pdate", "solr.DatePointField", Kind.DATE, null, null, Map.of());
    fields.put("creation_time", new Field("creation_time", date, true, true, true, false, false, "NOW"));
    if (defaultField != null) {
      Analyzer words = new StandardAnalyzer();
      FieldType catchAll = new FieldType("catch_all", "solr.TextField", Kind.CATCH_ALL, words, words, Map.of());
      fields.put(defaultField, new Field(defaultField, catchAll, true, false, false, true, false, null));
    }
    return new Schema("file", true, fields, List.of(), Map.of(), defaultField);
  }

  /** The field {@code name} as the schema defines it; null when it knows no such field. */
  Field field(String name) {
    Field f = fields.get(name);
    if (f != null) return f;
    for (Field d : dynamicFields) {
      if (matches(d.name, name)) return d.named(name);
    }
    if (open) return new Field(name, OPEN_STRING, true, true, true, null, false, null);
    return null;
  }

  /** The fields that the values of {@code source} are copied into. */
  List<Field> copyTargets(String source) {
    if (open) {
      if (catchAll == null || source.equals("creation_time") || source.equals(catchAll)) return List.of();
      return List.of(fields.get(catchAll));
    }
    List<Field> out = new ArrayList<>();
    for (Map.Entry<String, List<Field>> e : copyFields.entrySet()) {
      if (e.getKey().equals(source) || (e.getKey().indexOf('*') >= 0 && matches(e.getKey(), source))) {
        out.addAll(e.getValue());
      }
    }
    return out;
  }

  /** The fields with a default value or required, which a document must end up with. */
  List<Field> completing() {
    return completing;
  }

  /** The explicitly declared fields. */
  Iterable<Field> fields() {
    return fields.values();
  }

  /** Solr's field name patterns: "*", "prefix*" or "*suffix". */
  private static boolean matches(String pattern, String name) {
    if (pattern.equals("*")) return true;
    if (pattern.startsWith("*")) return name.endsWith(pattern.substring(1));
    if (pattern.endsWith("*")) return name.startsWith(pattern.substring(0, pattern.length() - 1));
    return pattern.equals(name);
  }

  // ---- Reading a schema file ----

  /** Reads the schema file {@code file}; its analysis resources are looked up beside it. */
  static Schema load(Path file) throws Invalid, IOException {
    org.w3c.dom.Document xml;
    try {
      DocumentBuilderFactory factory = DocumentBuilderFactory.newInstance();
      factory.setFeature(XMLConstants.FEATURE_SECURE_PROCESSING, true);
      factory.setExpandEntityReferences(false);
      DocumentBuilder builder = factory.newDocumentBuilder();
      builder.setErrorHandler(null);
      xml = builder.parse(file.toFile());
    } catch (ParserConfigurationException | SAXException e) {
      throw new Invalid("not a well-formed XML file: " + e.getMessage());
    }
    Element root = xml.getDocumentElement();
    if (!root.getTagName().equals("schema")) throw new Invalid("the root element is not <schema>");
    Path dir = file.toAbsolutePath().getParent();

    // Solr takes the elements at the top and inside the old <types> and <fields>.
    List<Element> elements = new ArrayList<>();
    for (Element e : children(root)) {
      if (e.getTagName().equals("types") || e.getTagName().equals("fields")) {
        elements.addAll(children(e));
      } else {
        elements.add(e);
      }
    }

    Map<String, FieldType> types = new HashMap<>();
    for (Element e : elements) {
      if (!e.getTagName().equalsIgnoreCase("fieldType")) continue;
      FieldType type = fieldType(e, dir);
      if (types.put(type.name, type) != null) throw new Invalid("duplicate fieldType " + type.name);
    }
    Map<String, Field> fields = new LinkedHashMap<>();
    List<Field> dynamic = new ArrayList<>();
    String uniqueKey = null;
    List<Element> copies = new ArrayList<>();
    for (Element e : elements) {
      switch (e.getTagName()) {
        case "field": {
          Field f = field(e, types);
          if (fields.put(f.name, f) != null) throw new Invalid("Duplicate field definition for '" + f.name + "'");
          break;
        }
        case "dynamicField": {
          Field f = field(e, types);
          boolean oneStar = f.name.indexOf('*') == f.name.lastIndexOf('*');
          if (!oneStar || !(f.name.startsWith("*") || f.name.endsWith("*"))) {
            throw new Invalid("dynamicField " + f.name + " must start or end with its only *");
          }
          dynamic.add(f);
          break;
        }
        case "copyField":
          copies.add(e);
          break;
        case "uniqueKey":
          uniqueKey = e.getTextContent().trim();
          break;
        default:
          // fieldType, read above; similarity and the like do not change answers here.
          break;
      }
    }
    dynamic.sort((a, b) -> Integer.compare(b.name.length(), a.name.length()));

    Schema partial = new Schema(uniqueKey, false, fields, dynamic, Map.of(), null);
    Map<String, List<Field>> copyFields = new LinkedHashMap<>();
    for (Element e : copies) {
      String source = e.getAttribute("source");
      String dest = e.getAttribute("dest");
      boolean glob = source.indexOf('*') >= 0;
      if (!glob && partial.field(source) == null) {
        throw new Invalid("copyField source :'" + source
            + "' is not a glob and doesn't match any explicit field or dynamicField.");
      }
      Field target = partial.field(dest);
      if (target == null) {
        throw new Invalid("copyField dest :'" + dest + "' is not an explicit field and doesn't match a dynamicField.");
      }
      copyFields.computeIfAbsent(source, k -> new ArrayList<>()).add(target);
    }

    if (uniqueKey == null || uniqueKey.isEmpty()) throw new Invalid("no <uniqueKey>");
    Field key = fields.get(uniqueKey);
    if (key == null) throw new Invalid("the uniqueKey " + uniqueKey + " is not a declared field");
    if (key.kind() != Kind.STRING || !key.indexed || !key.stored || Boolean.TRUE.equals(key.multiValued)) {
      throw new Invalid("the uniqueKey " + uniqueKey + " must be an indexed, stored, single-valued solr.StrField here");
    }
    if (key.defaultValue != null) throw new Invalid("uniqueKey field (" + uniqueKey + ") can not be configured with a default value");
    return new Schema(uniqueKey, false, fields, dynamic, copyFields, null);
  }

  private static List<Element> children(Element parent) {
    List<Element> out = new ArrayList<>();
    for (Node n = parent.getFirstChild(); n != null; n = n.getNextSibling()) {
      if (n instanceof Element) out.add((Element) n);
    }
    return out;
  }

  /** The name after the package of a class attribute ("solr.StrField", "org.apache.solr.schema.StrField"). */
  private static String simpleName(String className) {
    return className.substring(className.lastIndexOf('.') + 1);
  }

  private static final List<String> FIELD_PROPERTIES =
      List.of("indexed", "stored", "docValues", "multiValued", "required");

  private static FieldType fieldType(Element e, Path dir) throws Invalid, IOException {
    String name = e.getAttribute("name");
    String className = e.getAttribute("class");
    if (name.isEmpty() || className.isEmpty()) throw new Invalid("a fieldType needs a name and a class");
    Kind kind;
    switch (simpleName(className)) {
      case "StrField": kind = Kind.STRING; break;
      case "TextField": kind = Kind.TEXT; break;
      case "DateRangeField": kind = Kind.DATE_RANGE; break;
      case "DatePointField": kind = Kind.DATE; break;
      case "LongPointField": kind = Kind.LONG; break;
      default:
        throw new Invalid("fieldType " + name + ": the class " + className + " is not supported by this server");
    }
    Map<String, String> properties = new HashMap<>();
    for (String p : FIELD_PROPERTIES) {
      if (e.hasAttribute(p)) properties.put(p, e.getAttribute(p));
    }
    Analyzer index = null;
    Analyzer query = null;
    if (kind == Kind.TEXT) {
      for (Element a : children(e)) {
        if (!a.getTagName().equals("analyzer")) continue;
        String type = a.getAttribute("type");
        Analyzer analyzer = analyzer(name, a, dir, e.getAttribute("positionIncrementGap"));
        if (type.isEmpty() || type.equals("index")) index = analyzer;
        if (type.isEmpty() || type.equals("query")) query = analyzer;
      }
      if (index == null) throw new Invalid("fieldType " + name + " has no index analyzer");
      if (query == null) query = index;
    }
    return new FieldType(name, className, kind, index, query, properties);
  }

  /** A Lucene analyzer made of the analysis factories that the element names. */
  private static Analyzer analyzer(String typeName, Element a, Path dir, String gap)
      throws Invalid, IOException {
    if (a.hasAttribute("class")) {
      throw new Invalid("fieldType " + typeName + ": analyzer classes are not supported by this server; use a tokenizer and filters");
    }
    CustomAnalyzer.Builder b = CustomAnalyzer.builder(dir);
    if (!gap.isEmpty()) b.withPositionIncrementGap(Integer.parseInt(gap));
    boolean tokenizer = false;
    try {
      for (Element part : children(a)) {
        Map<String, String> args = new HashMap<>();
        for (int i = 0; i < part.getAttributes().getLength(); ++i) {
          Node attr = part.getAttributes().item(i);
          if (!attr.getNodeName().equals("class")) args.put(attr.getNodeName(), attr.getNodeValue());
        }
        String cls = part.getAttribute("class");
        switch (part.getTagName()) {
          case "charFilter":
            b.addCharFilter(factory(typeName, cls, CharFilterFactory.availableCharFilters(),
                CharFilterFactory::lookupClass), args);
            break;
          case "tokenizer":
            b.withTokenizer(factory(typeName, cls, TokenizerFactory.availableTokenizers(),
                TokenizerFactory::lookupClass), args);
            tokenizer = true;
            break;
          case "filter":
            b.addTokenFilter(factory(typeName, cls, TokenFilterFactory.availableTokenFilters(),
                TokenFilterFactory::lookupClass), args);
            break;
          default:
            throw new Invalid("fieldType " + typeName + ": unknown analyzer element <" + part.getTagName() + ">");
        }
      }
    } catch (IllegalArgumentException e) {
      throw new Invalid("fieldType " + typeName + ": " + e.getMessage());
    }
    if (!tokenizer) throw new Invalid("fieldType " + typeName + ": an analyzer needs a tokenizer");
    return b.build();
  }

  private interface Lookup<T> {
    Class<? extends T> lookup(String name);
  }

  /** The Lucene analysis factory named by a Solr class attribute such as "solr.LowerCaseFilterFactory". */
  private static <T extends AbstractAnalysisFactory> Class<? extends T> factory(String typeName,
      String className, Iterable<String> available, Lookup<T> lookup) throws Invalid {
    String simple = simpleName(className);
    for (String spi : available) {
      Class<? extends T> c = lookup.lookup(spi);
      if (c.getSimpleName().equals(simple) || c.getName().equals(className)) return c;
    }
    throw new Invalid("fieldType " + typeName + ": no analysis factory " + className);
  }

  private static boolean bool(Element e, FieldType type, String property, boolean dflt) throws Invalid {
    String v = e.hasAttribute(property) ? e.getAttribute(property) : type.properties.get(property);
    if (v == null) return dflt;
    if (v.equals("true")) return true;
    if (v.equals("false")) return false;
    throw new Invalid("field " + e.getAttribute("name") + ": " + property + " must be true or false, not " + v);
  }

  private static Field field(Element e, Map<String, FieldType> types) throws Invalid {
    String name = e.getAttribute("name");
    String typeName = e.getAttribute("type");
    if (name.isEmpty()) throw new Invalid("a field needs a name");
    FieldType type = types.get(typeName);
    if (type == null) throw new Invalid("Unknown fieldType '" + typeName + "' specified on field " + name);
    boolean multi = bool(e, type, "multiValued", false);
    if (type.kind == Kind.DATE_RANGE && bool(e, type, "docValues", false)) {
      throw new Invalid("field " + name + ": DateRangeField does not support docValues");
    }
    return new Field(name, type, bool(e, type, "indexed", true), bool(e, type, "stored", true),
        bool(e, type, "docValues", false), multi, bool(e, type, "required", false),
        e.hasAttribute("default") ? e.getAttribute("default") : null);
  }
}
