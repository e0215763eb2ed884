// One request through java.net.http.HttpClient as it is made by default: it prefers HTTP/2 and,
// on plain http, offers the upgrade to h2c with the request (Upgrade: h2c, HTTP2-Settings). The
// answer's body on standard output, the version the service answered with on standard error,
// exit status 0 only for a 200 in HTTP/1.1.
// Usage: java HttpClientClient METHOD URL [BODY_FILE]
import java.net.URI;
import java.net.http.HttpClient;
import java.net.http.HttpRequest;
import java.net.http.HttpResponse;
import java.nio.file.Path;
import java.time.Duration;

public final class HttpClientClient {
  public static void main(String[] args) throws Exception {
    if (args.length != 2 && args.length != 3) {
      System.err.println("usage: HttpClientClient METHOD URL [BODY_FILE]");
      System.exit(2);
    }
    HttpClient client = HttpClient.newBuilder().connectTimeout(Duration.ofSeconds(30)).build();
    HttpRequest.Builder request =
        HttpRequest.newBuilder(new URI(args[1])).timeout(Duration.ofSeconds(30));
    if (args.length == 3) {
      request.header("Content-Type", "text/xml")
          .method(args[0], HttpRequest.BodyPublishers.ofFile(Path.of(args[2])));
    } else {
      request.method(args[0], HttpRequest.BodyPublishers.noBody());
    }
    HttpResponse<byte[]> response =
        client.send(request.build(), HttpResponse.BodyHandlers.ofByteArray());
    System.out.write(response.body());
    System.out.flush();
    System.err.println("answered in " + response.version());
    if (response.statusCode() != 200 || response.version() != HttpClient.Version.HTTP_1_1) {
      System.err.println("status " + response.statusCode());
      System.exit(1);
    }
  }
}
