// One request through Node's fetch: the answer's body on standard output, exit status 0 only for
// a 200. The body goes as one buffer (sent with its length) or as a stream (sent chunked).
// Usage: node fetch_client.mjs METHOD URL [BODY_FILE buffer|stream]
import { createReadStream, readFileSync } from 'node:fs';
import { Readable } from 'node:stream';

const [method, url, bodyFile, how] = process.argv.slice(2);
if (!url || (bodyFile && how !== 'buffer' && how !== 'stream')) {
  console.error('usage: node fetch_client.mjs METHOD URL [BODY_FILE buffer|stream]');
  process.exit(2);
}
const init = { method, signal: AbortSignal.timeout(30000) };
if (bodyFile) {
  init.headers = { 'Content-Type': 'text/xml' };
  if (how === 'buffer') {
    init.body = readFileSync(bodyFile);
  } else {
    init.body = Readable.toWeb(createReadStream(bodyFile));
    init.duplex = 'half';  // a stream body must say so
  }
}
const response = await fetch(url, init);
process.stdout.write(Buffer.from(await response.arrayBuffer()));
if (response.status !== 200) {
  console.error(`status ${response.status}`);
  process.exitCode = 1;
}
