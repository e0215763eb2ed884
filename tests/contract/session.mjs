// A front end's and a device's session against the service, sent through the validating proxy:
// every answer must be one that docs/openapi.yaml describes (the proxy, run with --errors, turns
// any other into a problem+json answer with its violations) and the one the session expects.
//
// Usage: node session.mjs PROXY_URL SERVICE_URL TYPICAL_DOCUMENT OPENAPI_YAML
// Exit status: 0 when every step passed; 2 when the proxy found an answer (or a request) outside
// the document; 1 for any other failure (an answer the document allows, but not the one expected).
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import assert from 'node:assert/strict';
import yaml from 'js-yaml';

const [proxyUrl, serviceUrl, typicalPath, documentPath] = process.argv.slice(2);
const contract = yaml.load(fs.readFileSync(documentPath, 'utf8'));
const typical = fs.readFileSync(typicalPath);

class Violation extends Error {}

// One HTTP exchange; `body` is sent with a length, or chunked when `chunked` is set.
function exchange(base, { method = 'GET', path, headers = {}, body, chunked = false }) {
  return new Promise((resolve, reject) => {
    const url = new URL(path, base);
    const request = http.request(url, { method, headers, agent: false }, (response) => {
      const pieces = [];
      response.on('data', (piece) => pieces.push(piece));
      response.on('end', () =>
        resolve({
          status: response.statusCode,
          headers: response.headers,
          body: Buffer.concat(pieces).toString('utf8'),
        }),
      );
      response.on('error', reject);
    });
    request.on('error', reject);
    if (body !== undefined && chunked) {
      // Several chunks, so that the body really arrives in pieces.
      const bytes = Buffer.from(body);
      for (let at = 0; at < bytes.length; at += 16 * 1024) request.write(bytes.subarray(at, at + 16 * 1024));
    } else if (body !== undefined) {
      request.setHeader('Content-Length', Buffer.byteLength(body));
      request.write(body);
    }
    request.end();
  });
}

// A request through the proxy. Any answer the document does not describe is a Violation.
async function viaProxy(request) {
  const answer = await exchange(proxyUrl, request);
  const problem = (answer.headers['content-type'] ?? '').startsWith('application/problem+json');
  if (problem || answer.headers['sl-violations']) {
    const detail = answer.headers['sl-violations'] ?? answer.body;
    throw new Violation(`${request.method ?? 'GET'} ${request.path}: ${answer.status} ${detail}`);
  }
  return answer;
}

// The bytes of a request sent straight to the service, and its whole answer until it closes.
function raw(bytes) {
  return new Promise((resolve, reject) => {
    const { hostname, port } = new URL(serviceUrl);
    const socket = net.connect({ host: hostname, port: Number(port) }, () => socket.end(bytes));
    const pieces = [];
    socket.on('data', (piece) => pieces.push(piece));
    socket.on('end', () => resolve(Buffer.concat(pieces).toString('latin1')));
    socket.on('error', reject);
  });
}

function shortDocument(patient, time, leadData) {
  const labels = ['I', 'II', 'III', 'AVR', 'AVL', 'AVF', 'V1', 'V2', 'V3', 'V4', 'V5', 'V6'];
  const channels = labels
    .map((label, i) => `<channel><name>${label}</name><data>${leadData[i]}</data></channel>`)
    .join('\n    ');
  return `<?xml version="1.0" encoding="UTF-8"?>
<ecgexam>
  <patdata><id>${patient}</id></patdata>
  <examdescript><startdatetime><date>20240115</date><time>${time}</time></startdatetime></examdescript>
  <eventdata><event><wavedata>
    <type>ECG_RHYTHMS</type>
    ${channels}
  </wavedata></event></eventdata>
</ecgexam>
`;
}

// The document's own signal example, in microvolts as a device writes them: the service's answer
// for this upload must be that example exactly.
const signalExample =
  contract.paths['/signal'].get.responses['200'].content['application/json'].example;
const leadKeys = ['I', 'II', 'III', 'aVR', 'aVL', 'aVF', 'V1', 'V2', 'V3', 'V4', 'V5', 'V6'];
const microvolts = leadKeys.map((key) => signalExample[key].map((v) => Math.round(v * 1000)).join(','));
const first = { name: 'PAT001-20240115143000000.xml', xml: shortDocument('PAT001', '143000000', microvolts) };
const second = { name: 'PAT002-20240115151500000.xml', xml: shortDocument('PAT002', '151500000', microvolts) };
const forged = shortDocument('FORGED', '120000000', microvolts);
const typicalName = (() => {
  const text = typical.toString('utf8');
  const id = text.match(/<id>([^<]*)<\/id>/)[1];
  const date = text.match(/<date>([^<]*)<\/date>/)[1];
  const time = text.match(/<time>([^<]*)<\/time>/)[1];
  return `${id}-${date}${time}.xml`;
})();

const listed = (answer) => (JSON.parse(answer.body) ?? []).map((entry) => entry.fileName);
const text = (answer) => answer.body;
// The proxy parses a JSON answer and writes it anew, so its bytes are not the service's: only its
// value is compared. The empty list must be null, which the schema cannot tell from [].
const isNull = (answer) => assert.equal(JSON.parse(answer.body), null);
const del = (name, headers = {}) => ({
  method: 'DELETE',
  path: `/records?filename=${encodeURIComponent(name)}`,
  headers,
});
const upload = (body, headers = {}) => ({ method: 'POST', path: '/SCS/SCSServlet', headers, body });

// Each step: a request through the proxy, its expected status, and what else its answer must show.
const steps = [
  ['liveness', { path: '/ping' }, 200, (a) => assert.equal(text(a), 'pong')],
  ['empty listing is null', { path: '/records' }, 200, isNull],
  ['empty listing under /records/', { path: '/records/' }, 200, isNull],
  ['signal before any listing', { path: `/signal?filename=${first.name}` }, 404,
    (a) => assert.equal(text(a), 'Signal not found\n')],
  ['short upload as XML', upload(first.xml, { 'Content-Type': 'application/xml' }), 200,
    (a) => assert.equal(text(a), '')],
  ['typical upload without a content type', upload(typical), 200, (a) => assert.equal(text(a), '')],
  ['upload as a form sends it', upload(second.xml, { 'Content-Type': 'application/x-www-form-urlencoded' }),
    200, (a) => assert.equal(text(a), '')],
  ['upload without XML', upload('no document here', { 'Content-Type': 'text/plain' }), 500,
    (a) => assert.equal(text(a), 'content does not contain XML\n')],
  // Of a name of its own, which the full listing below must not show.
  ['upload from a foreign origin', upload(forged, { 'Content-Type': 'text/plain', Origin: 'https://foreign.example' }),
    403, (a) => assert.equal(text(a), '403 writes from this origin are not allowed\n')],
  ['full listing, newest first', { path: '/records', headers: { Origin: 'http://localhost:5173' } }, 200, (a) => {
    assert.deepEqual(listed(a), [second.name, typicalName, first.name]);
    assert.equal(a.headers['access-control-allow-origin'], 'http://localhost:5173');
    const entries = JSON.parse(a.body);
    const times = entries.map((entry) => Date.parse(entry.modificationTime));
    assert.deepEqual([...times].sort((x, y) => y - x), times);
    // The list example of the document is of these two uploads, but for their file times.
    const example = contract.components.responses.RecordList.content['application/json'].examples.two.value;
    const withoutTimes = (list) => list.map(({ modificationTime, ...rest }) => rest);
    assert.deepEqual(withoutTimes(entries.filter((e) => e.patientName.startsWith('PAT'))), withoutTimes(example));
  }],
  ['signal of a listed record is the example', { path: `/signal?filename=${first.name}` }, 200,
    (a) => assert.deepEqual(JSON.parse(a.body), signalExample)],
  ['signal of the typical record', { path: `/signal?filename=${typicalName}` }, 200, (a) => {
    const signal = JSON.parse(a.body);
    assert.deepEqual(Object.keys(signal), leadKeys);
    for (const key of leadKeys) assert.ok(signal[key].length > 1000, key);
  }],
  ['signal of a name in other letter case', { path: `/signal?filename=${first.name.toLowerCase()}` }, 404,
    (a) => assert.equal(text(a), 'Signal not found\n')],
  ['signal without a name', { path: '/signal' }, 404, (a) => assert.equal(text(a), 'Signal not found\n')],
  ['preflight of a deletion', {
    method: 'OPTIONS', path: `/records?filename=${first.name}`,
    headers: { Origin: 'https://velmora.app', 'Access-Control-Request-Method': 'DELETE',
      'Access-Control-Request-Headers': 'content-type' },
  }, 200, (a) => {
    assert.equal(a.headers['access-control-allow-origin'], 'https://velmora.app');
    assert.equal(a.headers['access-control-allow-methods'], 'DELETE');
    assert.equal(a.headers['access-control-allow-headers'], 'Content-Type');
    assert.equal(a.headers['access-control-allow-credentials'], undefined);
    assert.equal(a.headers['access-control-max-age'], undefined);
  }],
  ['preflight from a foreign origin', {
    method: 'OPTIONS', path: '/records',
    headers: { Origin: 'https://foreign.example', 'Access-Control-Request-Method': 'DELETE' },
  }, 200, (a) => assert.equal(a.headers['access-control-allow-origin'], undefined)],
  ['deletion from a foreign origin', del(first.name, { Origin: 'https://foreign.example' }), 403, () => {}],
  ['deletion from a page without origin (null)', del(first.name, { Origin: 'null' }), 403, () => {}],
  ['refused deletions moved nothing', { path: '/records' }, 200,
    (a) => assert.deepEqual(listed(a), [second.name, typicalName, first.name])],
  ['deletion from the hosted front end', del(first.name, { Origin: 'https://test.velmora.app' }), 200,
    (a) => assert.deepEqual(listed(a), [second.name, typicalName])],
  ['signal of a deleted record', { path: `/signal?filename=${first.name}` }, 404, () => {}],
  ['deletion of a name not there', del('PAT999-20240115143000000.xml'), 200,
    (a) => assert.deepEqual(listed(a), [second.name, typicalName])],
  ['deletion of a path outside records', del('../logs/velmora.log'), 200,
    (a) => assert.deepEqual(listed(a), [second.name, typicalName])],
  ['HEAD is served by no route', { method: 'HEAD', path: '/ping' }, 405,
    (a) => assert.equal(a.headers.allow, 'GET')],
  ['POST /records', { method: 'POST', path: '/records' }, 405,
    (a) => assert.deepEqual(a.headers.allow.split(', ').sort(), ['DELETE', 'GET'])],
  ['GET of the upload path', { path: '/SCS/SCSServlet' }, 405, (a) => assert.equal(a.headers.allow, 'POST')],
  ['PUT /signal', { method: 'PUT', path: '/signal', body: '' }, 405, (a) => assert.equal(a.headers.allow, 'GET')],
  ['OPTIONS that is no preflight', { method: 'OPTIONS', path: '/ping' }, 405,
    (a) => assert.equal(a.headers.allow, 'GET')],
  ['deletion of the rest', del(second.name), 200, (a) => assert.deepEqual(listed(a), [typicalName])],
  ['last deletion leaves null', del(typicalName, { Origin: 'http://localhost:9000' }), 200, (a) => {
    isNull(a);
    assert.equal(a.headers['access-control-allow-origin'], 'http://localhost:9000');
  }],
];

// Answers the service gives before any route, which no proxy can pass on: sent straight to the
// service, each must be the document's example of that answer.
const exampleOf = (name) => contract.components.responses[name].content['text/plain; charset=utf-8'].example;
const framingSteps = [
  ['a head with bare LF line ends', 'GET /ping HTTP/1.1\nHost: workstation\n\n', 400, 'BadRequest'],
  ['Content-Length with Transfer-Encoding',
    'POST /SCS/SCSServlet HTTP/1.1\r\nHost: workstation\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n',
    400, 'BadRequest'],
  ['a head over 1 MiB', `GET /ping HTTP/1.1\r\nHost: workstation\r\nX-Long: ${'a'.repeat(1100 * 1024)}\r\n\r\n`,
    431, 'HeaderTooLarge'],
];

let failures = 0;
let violations = 0;
async function step(name, run) {
  try {
    await run();
    console.log(`ok   ${name}`);
  } catch (error) {
    if (error instanceof Violation) {
      violations += 1;
      console.log(`FAIL ${name}: outside docs/openapi.yaml: ${error.message}`);
    } else {
      failures += 1;
      console.log(`FAIL ${name}: ${error.message.split('\n').join(' ')}`);
    }
  }
}

for (const [name, request, status, check] of steps) {
  // A file time may be as coarse as the kernel's tick (up to 10 ms): apart by more than that,
  // uploads one after another have distinct times, and so one order in the listing.
  if (request.method === 'POST') await new Promise((resolve) => setTimeout(resolve, 50));
  await step(name, async () => {
    const answer = await viaProxy(request);
    assert.equal(answer.status, status, `status ${answer.status}: ${answer.body}`);
    check(answer);
  });
}

// The device may send its upload chunked. The proxy cannot pass a chunked request on (it adds a
// Content-Length beside the Transfer-Encoding, which the service refuses as it should), so this
// upload goes straight to the service, and the proxy checks the listing that shows it.
await step('chunked upload, straight to the service', async () => {
  const answer = await exchange(serviceUrl, { ...upload(first.xml), chunked: true });
  assert.equal(answer.status, 200, answer.body);
  const listing = await viaProxy({ path: '/records/' });
  assert.deepEqual(listed(listing), [first.name]);
});

for (const [name, bytes, status, example] of framingSteps) {
  await step(`${name}, straight to the service`, async () => {
    const answer = await raw(bytes);
    const [head, body] = answer.split('\r\n\r\n');
    assert.match(head, new RegExp(`^HTTP/1.1 ${status} `));
    assert.match(head, /\r\nConnection: close(\r\n|$)/);
    assert.equal(body, exampleOf(example));
  });
}

const total = steps.length + 1 + framingSteps.length;
console.log(`${total - failures - violations} passed, ${failures + violations} failed`);
process.exit(violations > 0 ? 2 : failures > 0 ? 1 : 0);
