// Walks the web-mail pages in headless Chromium as a person would: the
// login page, the mailbox list, a message, its attachment, a reply with an
// uploaded file, a forward with the attachments, folders, deletion. The
// integration test tests/integration/webmail_browser_test.cpp runs one
// flow at a time and checks on the servers what the flow did.
//
//   node webmail_flow.js FLOW SETTINGS.json
//
// SETTINGS: { "site": "http://127.0.0.1:PORT", "user", "password",
//   "artifacts": folder for screenshots, pages and downloads,
//   and what the flow needs: "subjects", "subject", "upload", "text", "to",
//   "attachments" (the names a forward lists),
//   "folder", "remotePort" (a logging peer on 127.0.0.2), "attackPort" (a
//   page of another origin on 127.0.0.1), "hijackSubject" and
//   "refreshSubject" (the hostile messages), "ownImage" (a part's name) }
// Prints what it saw, one "step: ..." line a step. Exit status 0 when every
// step went as a person expects; 1 with the evidence (the URL, the HTTP
// status, the page text) otherwise; 2 when the browser cannot be had.
'use strict';

const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');

const flowName = process.argv[2];
const settings = JSON.parse(fs.readFileSync(process.argv[3], 'utf8'));
const wait = 60000;  // per step: the machine may be busy
const artifacts = settings.artifacts;
fs.mkdirSync(artifacts, { recursive: true });

// Labels of the pages (their defaults).
const label = {
  folder: '<== Folder', moveTo: 'Move to ==>', create: 'Create ==>', reply: 'Reply...', forward: 'Forward...',
  del: 'Delete', undel: 'Undelete', purge: 'Purge', compose: 'Compose...', send: 'Send', view: 'View...',
};

class FlowFailure extends Error {}

function say(step, text) { console.log(`${step}: ${text}`); }

const responses = [];
let lastDocument = null;  // the response that brought the page shown now
function watch(page) {
  page.on('response', (r) => {
    responses.push(`${r.status()} ${r.request().method()} ${r.url()}`);
    if (r.request().isNavigationRequest() && r.frame() === page.mainFrame()) lastDocument = r;
  });
}

async function evidence(page) {
  let text = '';
  try { text = await page.locator('body').innerText({ timeout: 5000 }); } catch (e) { text = `(no body: ${e.message})`; }
  return `URL: ${page.url()}\nPage text:\n${text.slice(0, 4000)}`;
}

async function check(page, ok, what) {
  if (!ok) throw new FlowFailure(`${what}\n${await evidence(page)}`);
}

// Keeps the page as the browser shows it (NAME.png, NAME.html) and, when it
// can still be had, the bytes it came as (NAME.raw.html).
async function keep(page, name) {
  fs.writeFileSync(path.join(artifacts, `${name}.html`), await page.content());
  await page.screenshot({ path: path.join(artifacts, `${name}.png`), fullPage: true });
  try {
    if (lastDocument) fs.writeFileSync(path.join(artifacts, `${name}.raw.html`), await lastDocument.body());
  } catch (ignored) { /* a redirected or refreshed page keeps no body */ }
}

// The page at a phone's width and at a desktop's (NAME-phone.png at 390
// pixels, NAME.png at 1366).
async function keepBoth(page, name) {
  const shown = page.viewportSize();
  await page.setViewportSize({ width: 390, height: 844 });
  await page.screenshot({ path: path.join(artifacts, `${name}-phone.png`), fullPage: true });
  await page.setViewportSize({ width: 1366, height: 900 });
  await keep(page, name);
  await page.setViewportSize(shown);
}

// axe-core, read once; run in the page through the browser's protocol (the
// pages' policy lets no script of theirs run).
let axeSource = null;
async function accessibilityViolations(page) {
  if (!axeSource) axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
  if (!(await page.evaluate(() => typeof window.axe !== 'undefined'))) await page.evaluate(axeSource);
  // Targets of 24 by 24 pixels are asked for too (a rule axe-core leaves off).
  const result = await page.evaluate(() => window.axe.run(document, {
    resultTypes: ['violations'], rules: { 'target-size': { enabled: true } },
  }));
  return result.violations;
}

// Whether the page fits: axe-core finds no serious or critical violation
// (every violation is printed), and at 360 pixels nothing scrolls
// sideways. "fits NAME: ..." lines; kept at both widths.
async function fits(page, name) {
  const violations = await accessibilityViolations(page);
  for (const v of violations)
    say(`axe ${name}`, `${v.impact} ${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(' ')).join(', ')})`);
  const grave = violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
  const shown = page.viewportSize();
  await page.setViewportSize({ width: 360, height: 740 });
  const width = await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
  await page.screenshot({ path: path.join(artifacts, `${name}-360.png`), fullPage: true });
  await page.setViewportSize(shown);
  say(`fits ${name}`, `${violations.length} violations (${grave.length} serious or critical), ` +
    `at 360 px ${width[0]} wide in ${width[1]}`);
  await check(page, grave.length === 0, `${name}: serious or critical accessibility violations: ` +
    grave.map((v) => v.id).join(', '));
  await check(page, width[0] === width[1], `${name}: at 360 pixels the page is ${width[0]} wide in ${width[1]}`);
  await keepBoth(page, name);
}

// A small HTTP server of the flow's own on address:port; every request it
// gets is noted in seen. Stopped when the flow ends.
function peer(address, port, answer, seen) {
  return new Promise((resolve, reject) => {
    const server = http.createServer((req, res) => {
      seen.push(`${req.method} ${req.url}`);
      answer(req, res);
    });
    server.on('error', reject);
    server.listen(port, address, () => resolve(server));
  });
}

// A submit button by its label (value), inside scope.
function button(scope, value) { return scope.locator(`input[type=submit][value="${value}"]`); }

// Clicks and waits until the page that the click leads to has loaded.
async function submit(page, target) {
  const before = page.url();
  await Promise.all([page.waitForEvent('load', { timeout: wait }), target.click({ timeout: wait })]);
  return before;
}

// The row that shows the message with this subject: in the list the
// innermost table row holding the subject and its check box, on the
// message's own page the one holding the subject and a Reply button.
function messageRow(page, subject) {
  return page.locator('tr')
    .filter({ hasText: subject })
    .filter({ has: page.locator(`input[name=tavrin_uid], input[type=submit][value="${label.reply}"]`) })
    .last();
}

// The list's button for the selected messages ("delete" or "move").
function listButton(page, action) { return page.locator(`button[name=tavrin_action][value=${action}]`); }

// Through the login page the program serves at its own address, by the
// fields' labels; with the session of an earlier login that address is
// the mailbox list already.
async function login(page, inspect) {
  await page.goto(`${settings.site}/cgi-bin/tavrin.exe`, { timeout: wait });
  if (inspect) await fits(page, 'login');
  if ((await page.locator('input[name=tavrin_pass]').count()) > 0) {
    await page.getByLabel('User name').fill(settings.user);
    await page.getByLabel('Password').fill(settings.password);
    await submit(page, page.locator('input[type=submit]'));
  }
  await check(page, (await page.locator('select[name=tavrin_mbox]').count()) > 0,
    'the login did not lead to the mailbox list (no folder bar with a tavrin_mbox list)');
  say('login', page.url());
}

async function listShows(page, subjects) {
  for (const s of subjects)
    await check(page, await page.getByText(s, { exact: false }).first().isVisible(), `the list does not show "${s}"`);
}

// Whether a text is shown as a person reads it (not as the page's bytes in
// another character set): "shown: yes|no TEXT", with the page's type.
async function reportShown(page, texts) {
  const type = lastDocument ? lastDocument.headers()['content-type'] : '?';
  for (const t of texts)
    say('shown', `${(await page.getByText(t).count()) > 0 ? 'yes' : 'no'} ${t} (Content-Type: ${type})`);
}

// The waiting count of the folder bar: "There are N messages waiting".
async function waitingCount(page) {
  const m = (await page.locator('body').innerText()).match(/There are (\d+) messages waiting/);
  return m ? Number(m[1]) : -1;
}

// The line at the top of the page that says what the last change did
// ('' for none), checked against what it should say.
async function expectNotice(page, text) {
  const line = page.locator('p.notice[role=status]');
  const shown = (await line.count()) > 0 ? (await line.first().innerText()).trim() : '';
  say('notice', shown || '(none)');
  await check(page, shown === text, `the page says "${shown}", not "${text}"`);
}

// From the list to the message page: the subject is a link to it.
async function openMessage(page, subject) {
  const row = messageRow(page, subject);
  await check(page, (await row.count()) > 0, `no row for "${subject}"`);
  const link = row.getByRole('link', { name: subject, exact: true });
  await check(page, (await link.count()) === 1, `the subject "${subject}" is not a link`);
  await submit(page, link);
  say('message page', page.url());
  await check(page, (await page.locator('pre').count()) > 0, 'the message page shows no body');
}

// The message opened from the list: its row there, with the Reply,
// Forward, Delete and Move buttons.
async function messagePage(page, subject) {
  await openMessage(page, subject);
  return messageRow(page, subject);
}

const flows = {
  // Log in, see the list, open a message, download its attachment.
  async read(page) {
    await login(page, true);
    await listShows(page, settings.subjects);
    await reportShown(page, settings.shownSubjects || []);
    await fits(page, 'list');
    say('list', `${await waitingCount(page)} waiting`);

    await openMessage(page, settings.subject);
    await check(page, (await page.getByText(settings.subject).count()) > 0, 'the message page does not show the subject');
    await check(page, (await page.getByText(settings.text).count()) > 0, `the message page does not show "${settings.text}"`);
    await fits(page, 'message');

    const link = page.locator(`a[href*="-get:"][href$=".${settings.attachment}"]`);
    await check(page, (await link.count()) > 0, `no download link for ${settings.attachment}`);
    await check(page, (await page.getByText('Attachment:').count()) > 0, 'no "Attachment:" label');
    say('attachment link', await link.first().getAttribute('href'));
    const [download] = await Promise.all([page.waitForEvent('download', { timeout: wait }), link.first().click()]);
    const saved = path.join(artifacts, 'downloaded', settings.attachment);
    fs.mkdirSync(path.dirname(saved), { recursive: true });
    await download.saveAs(saved);
    say('download', `${download.suggestedFilename()} -> ${saved}`);

    // An error page: the web mail reads from its own server only.
    const refused = await page.goto(`${settings.site}/cgi-bin/tavrin.exe/?-cgi:-host:127.0.0.9&-imap&-html&-br`,
      { timeout: wait });
    say('error page', `${refused.status()} ${(await page.locator('h1').innerText()).trim()}`);
    await check(page, refused.status() === 400, `the other server's page answered ${refused.status()}`);
    await fits(page, 'error');
  },

  // Messages whose attachments share a name ("twins": [{ subject, name }]),
  // each opened in a tab of its own, one after the other; then each tab's
  // link downloads (saved as downloaded/twin-N). "wide": { subject, name }
  // a part with a name beyond ASCII, downloaded under that name. Then Log
  // out, and Back: the message must not come back from the cache.
  async twins(page, context) {
    await login(page);
    const hrefs = [];
    const opened = settings.twins.concat(settings.wide ? [settings.wide] : []);
    for (const t of opened) {
      const link = messageRow(page, t.subject).getByRole('link', { name: t.subject, exact: true });
      await check(page, (await link.count()) === 1, `the subject "${t.subject}" is not a link`);
      hrefs.push(await link.evaluate((a) => a.href));
    }
    const tabs = [page];
    for (let i = 1; i < settings.twins.length; ++i) {
      const tab = await context.newPage();
      watch(tab);
      tabs.push(tab);
    }
    for (let i = 0; i < tabs.length; ++i) {
      await tabs[i].goto(hrefs[i], { timeout: wait });
      say(`tab ${i + 1}`, tabs[i].url());
    }
    const download = async (tab, name, saved) => {
      const link = tab.locator('a[href*="-get:"]').filter({ hasText: name });
      await check(tab, (await link.count()) === 1, `no download link for ${name}`);
      say('attachment link', await link.getAttribute('href'));
      const [d] = await Promise.all([tab.waitForEvent('download', { timeout: wait }), link.click()]);
      fs.mkdirSync(path.dirname(saved), { recursive: true });
      await d.saveAs(saved);
      say('download', `${d.suggestedFilename()} -> ${saved}`);
      return d.suggestedFilename();
    };
    // The first tab's link after the other messages were opened.
    for (let i = 0; i < tabs.length; ++i)
      await download(tabs[i], settings.twins[i].name, path.join(artifacts, 'downloaded', `twin-${i + 1}`));
    if (settings.wide) {
      const tab = tabs[tabs.length - 1];
      await tab.goto(hrefs[hrefs.length - 1], { timeout: wait });
      const suggested = await download(tab, settings.wide.name, path.join(artifacts, 'downloaded', 'wide'));
      say('wide name', suggested === settings.wide.name ? 'as sent' : `changed to ${suggested}`);
    }
    const shown = await page.locator('body').innerText();
    await check(page, shown.includes(settings.twins[0].text), `the first tab does not show "${settings.twins[0].text}"`);
    await submit(page, button(page, 'Log out'));
    say('logged out', (await page.locator('body').innerText()).replace(/\s+/g, ' ').slice(0, 200));
    await page.goBack({ timeout: wait });
    await page.waitForLoadState('load', { timeout: wait });
    const back = await page.locator('body').innerText();
    say('after Back', back.replace(/\s+/g, ' ').slice(0, 200));
    say('mail after Back', back.includes(settings.twins[0].text) ? 'shown' : 'none');
    await keep(page, 'twins-back');
  },

  // A message whose subject, sender, URLs and HTML are wider than a phone:
  // the list and the message still fit.
  async wide(page) {
    await login(page);
    await fits(page, 'wide-list');
    await openMessage(page, settings.subject);
    await fits(page, 'wide-message');
  },

  // Reply to a message with an uploaded file.
  async reply(page) {
    await login(page);
    const row = await messagePage(page, settings.subject);
    await submit(page, button(row, label.reply));
    await check(page, (await page.locator('form[enctype="multipart/form-data"]').count()) > 0,
      'the compose page has no multipart form');
    for (const f of ['tavrin_subject', 'tavrin_from', 'tavrin_to', 'tavrin_cc', 'tavrin_bcc'])
      await check(page, (await page.locator(`input[name=${f}]`).count()) > 0, `the compose form has no ${f}`);
    await check(page, (await button(page, label.view).count()) > 0, 'the compose page offers no View button');
    say('reply to', await page.inputValue('input[name=tavrin_to]'));
    say('reply subject', await page.inputValue('input[name=tavrin_subject]'));
    say('quote header', (await page.inputValue('textarea[name=tavrin_data]')).split(/\r?\n/)[0]);
    const quoted = await page.inputValue('textarea[name=tavrin_data]');
    await page.fill('textarea[name=tavrin_data]', `${settings.text}\n\n${quoted}`);
    await page.setInputFiles('input[type=file][name=filename]', settings.upload);
    await fits(page, 'compose');
    await submit(page, button(page, label.send));
    await check(page, (await page.locator('select[name=tavrin_mbox]').count()) > 0, 'the send did not lead to the list');
    await fits(page, 'sent');
    say('send result', (await page.locator('p.notice').allInnerTexts()).join(' '));
  },

  // Forward a message with its attachments to another address.
  async forward(page) {
    await login(page);
    const row = await messagePage(page, settings.subject);
    await submit(page, button(row, label.forward));
    say('forward subject', await page.inputValue('input[name=tavrin_subject]'));
    for (const name of settings.attachments)
      await check(page, (await page.getByText(`Attachment: ${name}`).count()) > 0, `the forward does not list ${name}`);
    await page.fill('input[name=tavrin_to]', settings.to);
    await page.fill('textarea[name=tavrin_data]', settings.text);
    await keepBoth(page, 'forward');
    await submit(page, button(page, label.send));
    await keep(page, 'forwarded');
    await check(page, (await page.locator('select[name=tavrin_mbox]').count()) > 0, 'the send did not lead to the list');
    say('send result', (await page.locator('p.notice').allInnerTexts()).join(' '));
  },

  // Create a folder, move a message into it, and list that folder. Each
  // change lands on the list, which says what happened.
  async move(page) {
    await login(page);
    await page.fill('input[name=tavrin_create]', settings.folder);
    await submit(page, button(page, label.create));
    say('create page', page.url());
    await expectNotice(page, `Folder ${settings.folder} created`);
    await check(page, (await page.locator('select[name=tavrin_mbox]').count()) > 0, 'no folder bar after the create');
    const folders = await page.locator('select[name=tavrin_mbox] option').allInnerTexts();
    await check(page, folders.some((o) => o.trim() === settings.folder), `the folder bar lacks ${settings.folder}`);
    // The list's move list and the message's own name the new folder.
    const listed = await page.locator('select[name=tavrin_move] option').allInnerTexts();
    await check(page, listed.some((o) => o.trim() === settings.folder), `the list's move list lacks ${settings.folder}`);
    const row = await messagePage(page, settings.subject);
    const options = await row.locator('select[name=tavrin_move] option').allInnerTexts();
    say('move targets', options.map((o) => o.trim()).join(', '));
    await check(page, options.some((o) => o.trim() === settings.folder), `the move list lacks ${settings.folder}`);

    await row.locator('select[name=tavrin_move]').selectOption({ label: settings.folder });
    await submit(page, button(row, label.moveTo));
    say('list after the move', page.url());
    await expectNotice(page, `1 message moved to ${settings.folder}`);
    await check(page, (await messageRow(page, settings.subject).count()) === 0,
      'the moved message is still in the list it left');
    // A reload repeats nothing and says nothing again.
    await page.reload({ timeout: wait });
    await expectNotice(page, '');

    await page.locator('select[name=tavrin_mbox]').first().selectOption({ label: settings.folder });
    await submit(page, button(page, label.folder).first());
    await check(page, (await page.getByText(settings.subject).count()) > 0,
      `the folder ${settings.folder} does not list "${settings.subject}"`);
    say('folder list', `${settings.folder} shows "${settings.subject}"`);
  },

  // Delete a message (it shows struck through with Undelete), then purge.
  async delete(page) {
    await login(page);
    const row = await messagePage(page, settings.subject);
    await submit(page, button(row, label.del));
    say('delete page', page.url());
    await expectNotice(page, '1 message deleted');
    const after = messageRow(page, settings.subject);
    await check(page, (await after.locator('strike').count()) > 0, 'the deleted message is not struck through');
    const again = await messagePage(page, settings.subject);
    await check(page, (await button(again, label.undel).count()) > 0, 'the deleted message offers no Undelete');
    say('deleted', 'struck through, Undelete offered');
    const purge = button(page, label.purge);
    if ((await purge.count()) > 0) {
      await submit(page, purge.first());
    } else {
      // Without a button the Purge form can only be sent by a script.
      say('purge', 'the Purge form has no button: sent by script');
      await Promise.all([page.waitForEvent('load', { timeout: wait }),
        page.locator('form[action*="-purge"]').first().evaluate((f) => f.submit())]);
    }
    say('purge page', page.url());
    await expectNotice(page, '1 message purged');
    await check(page, (await page.locator('input[name=tavrin_uid]').count()) > 0, 'the mailbox lists no message after the purge');
    await check(page, (await page.getByText(settings.subject).count()) === 0, 'the purged message is still listed');
    say('after the purge', `${await waitingCount(page)} waiting`);
  },

  // A page of another origin (another port) that the user visits while
  // logged in (Basic authorization and the session's cookie) asks the web
  // mail to delete: by an image (GET) and by a form it posts itself.
  async forgery(page) {
    const credentials = { username: settings.user, password: settings.password, send: 'always' };
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tvch'));
    const authed = await chromium.launchPersistentContext(folder, launchOptions({ httpCredentials: credentials }));
    const seen = [];
    const script = `${settings.site}/cgi-bin/tavrin.exe/?-cgi:-host:127.0.0.1&-imap&-auth`;
    const attack = `<!DOCTYPE html><html><body><h1>Cute cats</h1>
<img src="${script}&-rm&-msg:1&-br&-html">
<form method="post" action="${script}&-post&-rm&-msg:2&-br&-html">
<input type="hidden" name="tavrin_token" value="${'0'.repeat(64)}"><input type="submit" value="go"></form>
<script>setTimeout(() => document.forms[0].submit(), 500);</script></body></html>`;
    const server = await peer('127.0.0.1', Number(settings.attackPort), (req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(attack);
    }, seen);
    try {
      const p = authed.pages()[0] || await authed.newPage();
      watch(p);
      await p.goto(`${script}&-html&-br`, { timeout: wait });
      await check(p, (await listButton(p, 'delete').count()) > 0, 'no list with a Delete button');
      say('logged in', p.url());
      const asked = [];
      p.on('request', (r) => { if (r.url().includes('-rm&-msg:1')) asked.push(r.url()); });
      await p.goto(`http://127.0.0.1:${settings.attackPort}/`, { timeout: wait });
      await p.waitForURL(/tavrin\.exe/, { timeout: wait });  // where the page's own form went
      await p.waitForLoadState('load', { timeout: wait });
      say('after the forged post', `${lastDocument ? lastDocument.status() : '?'} ${p.url()}`);
      say('forged link asked for', `${asked.length}`);
      await check(p, asked.length > 0, 'the page of another origin did not ask for the deleting link');
      say('forged answer', (await p.locator('body').innerText()).replace(/\s+/g, ' ').slice(0, 300));
      await keep(p, 'forgery');
      await p.goto(`${script}&-html&-br`, { timeout: wait });
      const struck = await p.locator('strike').count();
      say('struck through', `${struck}`);
      await check(p, struck === 0, 'a forged request marked a message deleted');
    } finally {
      await authed.close();
      server.close();
      fs.rmSync(folder, { recursive: true, force: true });
    }
  },

  // A message with a remote image: the page loads nothing from elsewhere
  // (the peer on 127.0.0.2 notes every request it gets); with "ownImage",
  // the image of the message's own part of that name shows.
  async remote(page) {
    const seen = [];
    const server = await peer('127.0.0.2', Number(settings.remotePort), (req, res) => {
      res.writeHead(200, { 'Content-Type': 'image/gif' });
      res.end(Buffer.from('R0lGODlhAQABAAAAACwAAAAAAQABAAA=', 'base64'));
    }, seen);
    try {
      await login(page);
      const row = messageRow(page, settings.subject);
      await check(page, (await row.count()) > 0, `no row for "${settings.subject}"`);
      await submit(page, row.getByRole('link', { name: settings.subject, exact: true }));
      await page.waitForTimeout(1500);  // time enough for an image to be asked for
      await keepBoth(page, 'remote');
      const html = fs.readFileSync(path.join(artifacts, 'remote.raw.html'), 'utf8');
      say('image in the page', html.includes(`127.0.0.2:${settings.remotePort}`) ? 'yes' : 'no');
      say('remote requests', `${seen.length} ${seen.join(', ')}`);
      await check(page, seen.length === 0, `the remote server was asked: ${seen.join(', ')}`);
      if (settings.ownImage) {
        // An image of the message's own part, shown from its download link.
        const own = page.locator(`img[src*="-get:"][src$=".${settings.ownImage}"]`);
        await check(page, (await own.count()) === 1, `no image of the part ${settings.ownImage}`);
        const width = await own.evaluate((i) => (i.complete ? i.naturalWidth : -1));
        say('own image', `${width} px wide`);
        await check(page, width > 0, `the image of the part ${settings.ownImage} did not load`);
      }
    } finally {
      server.close();
    }
  },

  // Messages that would take the page over. One leaves a form open whose
  // action moves message 1 and removes a folder: a browser would put the
  // page's own buttons and form token into it. One asks for a refresh to
  // another site (the peer on 127.0.0.2 notes every request it gets). On
  // the first, Reply and Forward must lead to their compose pages and the
  // page must hold no form of the message; the second must stay where it
  // is. What the mail server holds afterwards is the test's to check.
  async hostile(page) {
    const seen = [];
    const server = await peer('127.0.0.2', Number(settings.remotePort), (req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end('<p>Read.</p>');
    }, seen);
    const posted = [];
    page.on('request', (r) => { if (r.method() === 'POST') posted.push(r.url()); });
    const open = async (subject) => {
      await login(page);
      const row = messageRow(page, subject);
      await check(page, (await row.count()) > 0, `no row for "${subject}"`);
      await submit(page, row.getByRole('link', { name: subject, exact: true }));
      say('message page', page.url());
      return messageRow(page, subject);
    };
    try {
      for (const [name, value] of [['reply', label.reply], ['forward', label.forward]]) {
        const row = await open(settings.hijackSubject);
        const actions = await page.locator('form').evaluateAll((forms) => forms.map((f) => f.action));
        say('forms', actions.map((a) => a.replace(/^.*\?/, '')).join(' | '));
        await check(page, actions.every((a) => !a.includes('-msg:1&')), 'a form of the message is in the page');
        const own = await button(row, value).evaluate((b) => (b.form ? b.form.action : ''));
        await check(page, own.includes(`-${name}&`), `the ${value} button belongs to the form ${own}`);
        if (name === 'reply') await keepBoth(page, 'hostile');
        await submit(page, button(row, value));
        say(`after ${value}`, page.url());
        await check(page, page.url().includes(`-${name}&`), `${value} led to ${page.url()}`);
        await check(page, (await page.locator('form[enctype="multipart/form-data"]').count()) > 0,
          `${value} did not lead to the compose page`);
      }
      await open(settings.refreshSubject);
      const shown = page.url();
      await page.waitForTimeout(3000);  // the message asks for its refresh after one second
      say('after the wait', page.url());
      say('remote requests', `${seen.length} ${seen.join(', ')}`);
      await check(page, page.url() === shown, `the message's refresh left the page for ${page.url()}`);
      await check(page, seen.length === 0, `the other site was asked: ${seen.join(', ')}`);
      say('posted', posted.map((u) => u.replace(/^.*\?/, '')).join(' | '));
      await check(page, posted.every((u) => !u.includes('-rm')), 'a request that deletes was posted');
    } finally {
      server.close();
    }
  },

  // Basic authorization: none gives the 401 page; with the browser's
  // credentials the list is shown (and carries the Purge button).
  async auth(page, context, browser) {
    const url = `${settings.site}/cgi-bin/tavrin.exe/?-cgi:-host:127.0.0.1&-imap&-auth&-html&-br`;
    // A browser meets the 401 with its own login dialog: the request goes
    // out as the browser's request, without credentials.
    const response = await page.request.get(url, { timeout: wait, maxRedirects: 0 });
    const body = await response.text();
    say('without credentials', `${response.status()} ${response.statusText()}`);
    say('www-authenticate', response.headers()['www-authenticate'] || '(none)');
    say('401 page', body.replace(/\s+/g, ' ').slice(0, 300));
    await check(page, response.status() === 401, `no 401 without credentials:\n${body.slice(0, 2000)}`);
    await check(page, !body.includes('tavrin_mbox'), 'the list was sent without credentials');

    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tvch'));
    const authed = await chromium.launchPersistentContext(folder, launchOptions({
      httpCredentials: { username: settings.user, password: settings.password, send: 'always' },
    }));
    try {
      const p = authed.pages()[0] || await authed.newPage();
      watch(p);
      const r = await p.goto(url, { timeout: wait });
      say('with credentials', `${r.status()}`);
      await check(p, (await p.locator('select[name=tavrin_mbox]').count()) > 0, 'no mailbox list with credentials');
      await listShows(p, settings.subjects);
      await check(p, (await button(p, label.purge).count()) > 0, 'no Purge button with -auth');
      await keep(p, 'list-auth');
      say('list', `${await waitingCount(p)} waiting`);
    } finally {
      await authed.close();
      fs.rmSync(folder, { recursive: true, force: true });
    }
  },
};

function launchOptions(extra) {
  return Object.assign({
    executablePath: '/usr/bin/chromium',
    headless: true,
    acceptDownloads: true,
    viewport: { width: 1100, height: 800 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  }, extra || {});
}

async function main() {
  const flow = flows[flowName];
  if (!flow) { console.error(`no flow ${flowName}`); return 2; }
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tvch'));
  let context;
  try {
    context = await chromium.launchPersistentContext(folder, launchOptions());
  } catch (e) {
    console.error(`the browser could not be started: ${e.message}`);
    fs.rmSync(folder, { recursive: true, force: true });
    return 2;
  }
  const page = context.pages()[0] || await context.newPage();
  watch(page);
  let status = 0;
  try {
    await flow(page, context);
  } catch (e) {
    status = 1;
    console.log(`FAILED: ${e instanceof FlowFailure ? e.message : `${e.stack}\n${await evidence(page)}`}`);
    try { await keep(page, `${flowName}-failure`); } catch (ignored) { /* the page may be gone */ }
  } finally {
    fs.writeFileSync(path.join(artifacts, `${flowName}-responses.log`), responses.join('\n') + '\n');
    await context.close();
    fs.rmSync(folder, { recursive: true, force: true });
  }
  return status;
}

main().then((s) => process.exit(s), (e) => { console.error(e); process.exit(1); });
