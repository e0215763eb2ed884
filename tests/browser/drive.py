#!/usr/bin/env python3
"""Opens one page in a real browser, with site permissions granted first, and prints what the page
wrote into #result (its "name=outcome" lines) followed by the browser's console and security
messages, one "console=<text>" line each.

Chromium is driven over its DevTools pipe (--remote-debugging-pipe: fd 3 in, fd 4 out, JSON
messages ended by a NUL byte), Firefox over Marionette ("<length>:<json>" on a loopback port). The
permissions are the browsers' own names for the Local Network Access grants:
  chromium: loopbackNetwork, localNetwork, localNetworkAccess (DevTools permission types)
  firefox:  loopback-network, local-network (permission manager types)

(--deny, Firefox only, refuses a permission as a user answering the prompt does; headless Chromium
refuses whatever it was not granted.) --answer allow|block, Firefox only, waits for the permission
prompt the page raises and presses its Allow or Block button, as a user does; the prompt and the
button pressed are printed as a "prompt=<permission>: <button>" line after the page's lines.
--flag adds a Chromium command-line switch, --pref sets a Firefox preference (true, false and
whole numbers as such, anything else as a string).

Usage: drive.py chromium|firefox --profile DIR --url URL [--ca CA.pem]
                [--grant ORIGIN=PERMISSION ...] [--deny ORIGIN=PERMISSION ...]
                [--answer allow|block] [--flag FLAG ...] [--pref NAME=VALUE ...]
                [--timeout SECONDS]
       drive.py chromium|firefox --profile DIR [--flag ... | --pref ...] --version
Exit status 0 when the page finished ("done"), 1 when it did not in time, 2 when the browser could
not be started or driven.
"""
import argparse
import json
import os
import select
import signal
import socket
import subprocess
import sys
import time

# The permission prompt raised in the selected tab, once its panel is open: [permission, message].
PROMPT_SHOWN = ('const n = PopupNotifications.panel.state == "open" &&'
                ' PopupNotifications._currentNotifications.find('
                '  n => n.browser == gBrowser.selectedBrowser);'
                'return n ? [n.id, n.message] : null;')
# Presses the open prompt's main (Allow) or secondary (Block) button; returns its label.
PRESS_BUTTON = ('const e = PopupNotifications.panel.querySelector("popupnotification");'
                'const button = arguments[0] == "allow" ? e.button : e.secondaryButton;'
                'const label = button.label; button.click(); return label;')

# Reads the page's lines; '' until probe.js has finished.
READ_RESULT = ("(() => { const e = document.getElementById('result');"
               " return e && /\\bdone$/.test(e.textContent) ? e.textContent : ''; })()")


class Failure(Exception):
    pass


def trust(ca, nssdb):
    """Makes the NSS certificate store in the folder nssdb trust the CA certificate file ca."""
    os.makedirs(nssdb, exist_ok=True)
    for command in (['-N', '--empty-password'], ['-A', '-n', 'test CA', '-t', 'C,,', '-i', ca]):
        subprocess.run(['certutil', '-d', 'sql:' + nssdb] + command, check=True,
                       stdout=subprocess.DEVNULL, timeout=30)


class Chromium:
    def __init__(self, args):
        # Chromium on Linux reads its trusted certificates from $HOME/.pki/nssdb.
        home = os.path.join(args.profile, 'home')
        if args.ca:
            trust(args.ca, os.path.join(home, '.pki', 'nssdb'))
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()

        def plumb():  # the DevTools pipe is fd 3 (commands) and fd 4 (answers) of the browser
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        command = ['chromium', '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                   '--disable-background-networking', '--disable-component-update',
                   '--disable-sync', '--disable-dev-shm-usage', '--remote-debugging-pipe',
                   '--user-data-dir=' + os.path.join(args.profile, 'chromium')] + args.flag
        if os.geteuid() == 0:
            command.append('--no-sandbox')  # Chromium refuses to run its sandbox as root
        self.stderr = open(os.path.join(args.profile, 'chromium.err'), 'wb')
        self.process = subprocess.Popen(command + ['about:blank'], preexec_fn=plumb,
                                        pass_fds=(3, 4, to_browser_r, from_browser_w),
                                        stdin=subprocess.DEVNULL, stdout=self.stderr,
                                        stderr=self.stderr, env=dict(os.environ, HOME=home))
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b''
        self.next_id = 0
        self.events = []

    def call(self, method, params=None, session=None, deadline=None):
        self.next_id += 1
        message = {'id': self.next_id, 'method': method, 'params': params or {}}
        if session:
            message['sessionId'] = session
        os.write(self.to_browser, json.dumps(message).encode() + b'\0')
        while True:
            answer = self.receive(deadline or time.monotonic() + 30)
            if answer.get('id') == self.next_id:
                if 'error' in answer:
                    raise Failure(f'{method}: {answer["error"]}')
                return answer.get('result', {})
            self.events.append(answer)

    def receive(self, deadline):
        while b'\0' not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.from_browser], [], [], left)[0]:
                raise Failure('no answer from Chromium in time')
            chunk = os.read(self.from_browser, 1 << 16)
            if not chunk:
                raise Failure('Chromium closed its DevTools pipe')
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b'\0', 1)
        return json.loads(message)

    def version(self):
        return self.call('Browser.getVersion')['product']

    def deny(self, origin, permissions):
        raise Failure('headless Chromium refuses what it was not granted: give no --deny')

    def open(self, url, deadline, answer=None):
        if answer:
            raise Failure('headless Chromium shows no permission prompt: give no --answer')
        return self.open_page(url, deadline)

    def grant(self, origin, permissions):
        # One call per origin: each call replaces what the origin was granted before.
        self.call('Browser.grantPermissions', {'origin': origin, 'permissions': permissions})

    def open_page(self, url, deadline):
        target = self.call('Target.createTarget', {'url': 'about:blank'})['targetId']
        self.session = self.call('Target.attachToTarget',
                                 {'targetId': target, 'flatten': True})['sessionId']
        self.call('Log.enable', session=self.session)
        self.call('Runtime.enable', session=self.session)
        self.call('Page.navigate', {'url': url}, session=self.session)
        while time.monotonic() < deadline:
            try:
                value = self.call('Runtime.evaluate', {'expression': READ_RESULT,
                                                       'returnByValue': True},
                                  session=self.session)['result'].get('value')
            except Failure:  # asked between two documents; the next try meets the page
                value = None
            if value:
                return value
            time.sleep(0.2)
        return None

    def console(self):
        lines = []
        for event in self.events:
            if event.get('method') == 'Log.entryAdded':
                lines.append(event['params']['entry']['text'])
            elif event.get('method') == 'Runtime.consoleAPICalled':
                lines.append(' '.join(str(a.get('value', '')) for a in event['params']['args']))
            elif event.get('method') == 'Runtime.exceptionThrown':
                lines.append(event['params']['exceptionDetails'].get('text', ''))
        return lines

    def close(self):
        self.process.kill()
        self.process.wait()


class Firefox:
    def __init__(self, args):
        self.prompts = []
        profile = os.path.join(args.profile, 'firefox')
        os.makedirs(profile, exist_ok=True)
        if args.ca:
            trust(args.ca, profile)  # the profile's own cert9.db
        with socket.socket() as probe:  # a free loopback port for Marionette
            probe.bind(('127.0.0.1', 0))
            port = probe.getsockname()[1]
        prefs = {'marionette.port': port, 'browser.shell.checkDefaultBrowser': False,
                 'network.trr.mode': 5, 'app.update.disabledForTesting': True,
                 'datareporting.policy.dataSubmissionEnabled': False,
                 'toolkit.telemetry.reportingpolicy.firstRun': False,
                 # Firefox asks before a secure page submits a form to plain http: the form goes,
                 # as it does for a user who sends it anyway.
                 'security.warn_submit_secure_to_insecure': False}
        for pref in args.pref:
            name, value = pref.split('=', 1)
            prefs[name] = {'true': True, 'false': False}.get(
                value, int(value) if value.lstrip('-').isdigit() else value)
        with open(os.path.join(profile, 'user.js'), 'a') as user_js:
            for name, value in prefs.items():
                user_js.write(f'user_pref({json.dumps(name)}, {json.dumps(value)});\n')
        self.stderr = open(os.path.join(args.profile, 'firefox.err'), 'wb')
        self.process = subprocess.Popen(
            ['firefox-esr', '--headless', '--marionette', '--remote-allow-system-access',
             '--no-remote', '--profile', profile],
            stdin=subprocess.DEVNULL, stdout=self.stderr, stderr=self.stderr,
            env=dict(os.environ, HOME=args.profile, MOZ_CRASHREPORTER_DISABLE='1'))
        try:
            self.connect(port)
        except BaseException:
            self.close()
            raise

    def connect(self, port):
        deadline = time.monotonic() + 60
        while True:
            try:
                self.socket = socket.create_connection(('127.0.0.1', port), timeout=30)
                break
            except OSError:
                if time.monotonic() > deadline or self.process.poll() is not None:
                    raise Failure('Marionette did not start')
                time.sleep(0.2)
        self.buffer = b''
        self.next_id = 0
        self.receive()  # the greeting
        self.capabilities = self.call('WebDriver:NewSession', {'capabilities': {}})
        self.call('Marionette:SetContext', {'value': 'chrome'})
        # Collects the console and security messages of every page from here on.
        self.script('window.driveMessages = [];'
                    'Services.console.registerListener({observe(m) {'
                    ' window.driveMessages.push(m.message || String(m)); }});')

    def receive(self):
        while True:
            length, colon, rest = self.buffer.partition(b':')
            if colon and len(rest) >= int(length):
                self.buffer = rest[int(length):]
                return json.loads(rest[:int(length)])
            chunk = self.socket.recv(1 << 16)
            if not chunk:
                raise Failure('Firefox closed its Marionette connection')
            self.buffer += chunk

    def call(self, command, params):
        self.next_id += 1
        body = json.dumps([0, self.next_id, command, params]).encode()
        self.socket.sendall(str(len(body)).encode() + b':' + body)
        while True:
            _, message_id, error, result = self.receive()
            if message_id == self.next_id:
                if error:
                    raise Failure(f'{command}: {error.get("message", error)}')
                return result

    def script(self, body, args=()):
        return self.call('WebDriver:ExecuteScript', {'script': body, 'args': list(args)})['value']

    def version(self):
        return 'Firefox/' + self.capabilities['capabilities']['browserVersion']

    def grant(self, origin, permissions, action='ALLOW_ACTION'):
        self.script('const principal = Services.scriptSecurityManager'
                    '.createContentPrincipalFromOrigin(arguments[0]);'
                    'for (const type of arguments[1])'
                    '  Services.perms.addFromPrincipal(principal, type, Services.perms[arguments[2]]);',
                    (origin, permissions, action))

    def deny(self, origin, permissions):
        self.grant(origin, permissions, 'DENY_ACTION')

    def open(self, url, deadline, answer=None):
        self.call('Marionette:SetContext', {'value': 'content'})
        self.call('WebDriver:Navigate', {'url': url})
        if answer:
            self.prompts.append(self.answer_prompt(answer, min(deadline, time.monotonic() + 8)))
        while time.monotonic() < deadline:
            value = self.script('return ' + READ_RESULT)
            if value:
                return value
            time.sleep(0.2)
        return None

    def answer_prompt(self, answer, deadline):
        """Waits for the page's permission prompt and presses its button, in the browser's own
        window (Marionette's chrome context), as a user does."""
        self.call('Marionette:SetContext', {'value': 'chrome'})
        try:
            while not (shown := self.script(PROMPT_SHOWN)):
                if time.monotonic() > deadline:
                    return 'none appeared'
                time.sleep(0.2)
            time.sleep(1)  # a prompt ignores clicks in its first moments, as a person reads it
            return f'{shown[0]}: {self.script(PRESS_BUTTON, (answer,))} ({shown[1]})'
        finally:
            self.call('Marionette:SetContext', {'value': 'content'})

    def console(self):
        self.call('Marionette:SetContext', {'value': 'chrome'})
        return self.script('return window.driveMessages')

    def close(self):
        self.process.kill()
        self.process.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('browser', choices=['chromium', 'firefox'])
    parser.add_argument('--profile', required=True)
    parser.add_argument('--url')
    parser.add_argument('--ca', help='a CA certificate (PEM) the browser is to trust')
    parser.add_argument('--grant', action='append', default=[])
    parser.add_argument('--deny', action='append', default=[],
                        help='ORIGIN=PERMISSION refused as a user refuses it (Firefox only)')
    parser.add_argument('--answer', choices=['allow', 'block'],
                        help="presses the permission prompt's button (Firefox only)")
    parser.add_argument('--pref', action='append', default=[])
    parser.add_argument('--flag', action='append', default=[])
    parser.add_argument('--timeout', type=float, default=45)
    parser.add_argument('--version', action='store_true')
    args = parser.parse_args()

    # Stopped by a time-out (SIGTERM), the browser is ended all the same.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit('drive.py: stopped'))
    browser = None
    os.makedirs(args.profile, exist_ok=True)
    try:
        browser = (Chromium if args.browser == 'chromium' else Firefox)(args)
        if args.version:
            print(browser.version())
            return 0
        grants = {}
        for grant in args.grant:
            origin, permission = grant.rsplit('=', 1)
            grants.setdefault(origin, []).append(permission)
        for origin, permissions in grants.items():
            browser.grant(origin, permissions)
        for denial in args.deny:
            origin, permission = denial.rsplit('=', 1)
            browser.deny(origin, [permission])
        result = browser.open(args.url, time.monotonic() + args.timeout, args.answer)
        print(result or 'unfinished')
        for prompt in getattr(browser, 'prompts', []):
            print('prompt=' + prompt)
        for line in browser.console():
            print('console=' + ' '.join(str(line).split()))
        return 0 if result else 1
    except (Failure, OSError, ValueError, subprocess.SubprocessError) as error:
        print(f'drive.py: {args.browser}: {error}', file=sys.stderr)
        return 2
    finally:
        if browser:
            browser.close()


if __name__ == '__main__':
    sys.exit(main())
