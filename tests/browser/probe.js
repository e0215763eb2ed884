// Runs the front end's calls against the service from the origin that served this page (and,
// when asked, the writes a foreign page could try without asking first), and writes what happened
// into #result, one "name=outcome" line each, then "done". The page's query says what to do:
//   record=NAME     the record to read and delete
//   plant=1         also try the writes that need no preflight
//   service=URL     where the service is (http://localhost:8080 when not given)
//   space=SPACE     passed as fetch's targetAddressSpace ('local' lets an HTTPS page call a
//                   private host by name once it holds the local-network permission)
(async () => {
  const query = new URLSearchParams(location.search);
  const service = query.get('service') || 'http://localhost:8080';
  const space = query.get('space') ? {targetAddressSpace: query.get('space')} : {};
  const lines = [];
  const note = (name, outcome) => lines.push(name + '=' + outcome);

  // A call that neither answers nor fails within seconds waits for the user (Firefox holds it
  // while it asks for a permission): it is noted "pending", and the later calls, which would
  // wait the same way, are not tried.
  class Pending extends Error {}
  let waiting = false;
  const settled = (promise) => Promise.race([promise, new Promise(
      (resolve, reject) => setTimeout(() => reject(new Pending()), 10000))]);

  // A readable call: "ok <status>" with the body's start when the page may read the answer,
  // "blocked" when the browser withholds it (a CORS failure is a TypeError).
  async function readable(name, url, init) {
    if (waiting) return note(name, 'not tried');
    try {
      const response = await settled(fetch(url, {...space, ...init}));
      const body = await response.text();
      note(name, 'ok ' + response.status + ' ' + body.slice(0, 40).replace(/\s+/g, ' '));
    } catch (error) {
      waiting = error instanceof Pending;
      note(name, waiting ? 'pending' : 'blocked ' + error.name);
    }
  }

  // A small examination under a made-up patient identifier.
  const document_for = (patient) =>
    '<ecgexam><patdata><id>' + patient + '</id></patdata><examdescript><startdatetime>' +
    '<date>20240115</date><time>143000000</time></startdatetime></examdescript></ecgexam>';

  const record = query.get('record');
  await readable('list', service + '/records');
  await readable('signal', service + '/signal?filename=' + encodeURIComponent(record));
  await readable('preflighted', service + '/records',
                 {headers: {'Content-Type': 'application/json', 'X-Front-End': 'probe'}});
  await readable('delete', service + '/records?filename=' + encodeURIComponent(record),
                 {method: 'DELETE'});

  if (query.get('plant') && !waiting) {
    // A "simple" request: sent without a preflight, the answer merely hidden from the page.
    try {
      const response = await settled(fetch(service + '/SCS/SCSServlet', {
        ...space, method: 'POST', mode: 'no-cors', body: document_for('PLANTED-FETCH'),
        headers: {'Content-Type': 'text/plain'}}));
      note('plant-fetch', 'sent ' + response.type);
    } catch (error) {
      note('plant-fetch', error instanceof Pending ? 'pending' : 'failed ' + error.name);
    }
    // A form posting text/plain: the body is name=value, so the document is cut at an '='.
    const whole = document_for('PLANTED-FORM').replace('<ecgexam>', '<ecgexam a="b">');
    const cut = whole.indexOf('=');
    const sink = document.createElement('iframe');
    sink.name = 'sink';
    document.body.appendChild(sink);
    const form = document.createElement('form');
    form.method = 'POST';
    form.action = service + '/SCS/SCSServlet';
    form.enctype = 'text/plain';
    form.target = 'sink';
    const field = document.createElement('input');
    field.type = 'hidden';
    field.name = whole.slice(0, cut);
    field.value = whole.slice(cut + 1);
    form.appendChild(field);
    document.body.appendChild(form);
    const loaded = new Promise((resolve) => sink.addEventListener('load', resolve, {once: true}));
    form.submit();
    await Promise.race([loaded, new Promise((resolve) => setTimeout(resolve, 5000))]);
    note('plant-form', 'submitted');
  }

  lines.push('done');
  document.getElementById('result').textContent = lines.join('\n');
})();
