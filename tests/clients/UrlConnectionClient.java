// One request through java.net.HttpURLConnection: the answer's body on standard output, exit
// status 0 only for a 200. The body goes with its length announced or chunked.
// Usage: java UrlConnectionClient METHOD URL [BODY_FILE fixed|chunked]
import java.io.InputStream;
import java.io.OutputStream;
import java.net.HttpURLConnection;
import java.net.URI;
import java.nio.file.Files;
import java.nio.file.Path;

public final class UrlConnectionClient {
  public static void main(String[] args) throws Exception {
    if (args.length != 2 && !(args.length == 4 && args[3].matches("fixed|chunked"))) {
      System.err.println("usage: UrlConnectionClient METHOD URL [BODY_FILE fixed|chunked]");
      System.exit(2);
    }
    HttpURLConnection connection = (HttpURLConnection) new URI(args[1]).toURL().openConnection();
    connection.setConnectTimeout(30000);
    connection.setReadTimeout(30000);
    connection.setRequestMethod(args[0]);
    if (args.length == 4) {
      byte[] body = Files.readAllBytes(Path.of(args[2]));
      connection.setDoOutput(true);
      connection.setRequestProperty("Content-Type", "text/xml");
      if (args[3].equals("fixed")) {
        connection.setFixedLengthStreamingMode(body.length);
      } else {
        connection.setChunkedStreamingMode(16 * 1024);
      }
      try (OutputStream out = connection.getOutputStream()) {
        out.write(body);
      }
    }
    int status = connection.getResponseCode();
    InputStream in = status < 400 ? connection.getInputStream() : connection.getErrorStream();
    if (in != null) {
      try (in) {
        System.out.write(in.readAllBytes());
      }
    }
    System.out.flush();
    if (status != 200) {
      System.err.println("status " + status);
      System.exit(1);
    }
  }
}
