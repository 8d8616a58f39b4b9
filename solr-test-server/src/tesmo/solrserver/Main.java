package tesmo.solrserver;

import java.io.IOException;
import java.io.InputStream;
import java.util.ArrayList;
import java.util.List;

/**
 * Entry point: parses the command line, opens the cores and serves HTTP until
 * the process is stopped.
 */
public final class Main {
  private Main() {}

  private static final String USAGE =
      "usage: java -jar solr-test-server.jar [--port N] --core NAME [--core NAME ...]\n"
          + "                                   [--schema FILE] [--default-field NAME]\n"
          + "                                   [--log-requests] [--watch-stdin]\n"
          + "                                   [--tls-keystore FILE --tls-keystore-password PASSWORD]\n"
          + "                                   [--basic-auth USER:PASSWORD]\n"
          + "                                   [--index-dir DIR] [--warming-ms N]\n";

  public static void main(String[] args) throws IOException {
    int port = 8983;
    List<String> cores = new ArrayList<>();
    String defaultField = null;
    String schemaFile = null;
    boolean logRequests = false;
    boolean watchStdin = false;
    String keystore = null;
    String keystorePassword = null;
    String basicAuth = null;
    java.nio.file.Path indexDir = null;
    long warmingMillis = 0;
    for (int i = 0; i < args.length; ++i) {
      String a = args[i];
      switch (a) {
        case "--port":
          port = Integer.parseInt(value(args, ++i, a));
          break;
        case "--core":
          cores.add(value(args, ++i, a));
          break;
        case "--schema":
          schemaFile = value(args, ++i, a);
          break;
        case "--default-field":
          defaultField = value(args, ++i, a);
          break;
        case "--log-requests":
          logRequests = true;
          break;
        case "--watch-stdin":
          watchStdin = true;
          break;
        case "--tls-keystore":
          keystore = value(args, ++i, a);
          break;
        case "--tls-keystore-password":
          keystorePassword = value(args, ++i, a);
          break;
        case "--basic-auth":
          basicAuth = value(args, ++i, a);
          if (basicAuth.indexOf(':') < 0) fail("--basic-auth needs USER:PASSWORD");
          break;
        case "--index-dir":
          indexDir = java.nio.file.Paths.get(value(args, ++i, a));
          break;
        case "--warming-ms":
          warmingMillis = Long.parseLong(value(args, ++i, a));
          break;
        case "--help":
        case "-h":
          System.out.print(USAGE);
          return;
        default:
          fail("unknown argument " + a);
      }
    }
    if (cores.isEmpty()) fail("at least one --core is required");
    if (port < 0 || port > 65535) fail("port out of range: " + port);

    if ((keystore == null) != (keystorePassword == null)) {
      fail("--tls-keystore and --tls-keystore-password go together");
    }

    Schema schema = Schema.open(defaultField);
    if (schemaFile != null) {
      try {
        schema = Schema.load(java.nio.file.Paths.get(schemaFile));
      } catch (Schema.Invalid | IOException e) {
        System.err.println("solr-test-server: cannot use the schema " + schemaFile + ": " + e.getMessage());
        System.exit(2);
      }
    }
    Server server = new Server(cores, schema, defaultField, logRequests, basicAuth, indexDir, warmingMillis);
    int bound = keystore == null ? server.bind(port) : server.bindTls(port, keystore, keystorePassword);
    if (watchStdin) watchStdin();
    // The launcher waits for exactly this line before it sends requests.
    System.out.println("PORT " + bound);
    System.out.flush();
    server.serve();
  }

  private static String value(String[] args, int i, String option) {
    if (i >= args.length) fail(option + " needs a value");
    return args[i];
  }

  private static void fail(String message) {
    System.err.print("solr-test-server: " + message + "\n" + USAGE);
    System.exit(2);
  }

  /**
   * Exits when standard input reaches its end, so that a server started by a
   * test process that dies without stopping it does not live on.
   */
  private static void watchStdin() {
    Thread t = new Thread(() -> {
      InputStream in = System.in;
      byte[] buf = new byte[256];
      try {
        while (in.read(buf) >= 0) {
          // Anything written to standard input is ignored.
        }
      } catch (IOException e) {
        // A broken pipe means the parent is gone as well.
      }
      System.exit(0);
    }, "stdin-watch");
    t.setDaemon(true);
    t.start();
  }
}
