'use strict';
// Fills in the form example's page in headless Chromium and submits it
// twice, checking each answer as the browser shows it:
//   - a comment with a line break, which cannot travel in a URL, is listed
//     at once (200);
//   - a one-line form is answered with 303 (post/redirect/get), which the
//     browser follows to the result page; the next visit to the form
//     greets the visitor by the name the program remembered in a cookie;
//   - the form page opened with "?lang=de" posts back to that URL, so the
//     POST carries the query beside its body: the program reads the
//     language from it and the result page is in it.
//   node form.js URL       (CHROMIUM names the browser; SCREENSHOT, when
//                           set, is where a picture of the answer goes)
const assert = require('node:assert/strict');
const { withBrowser, run } = require('./browser');

const NAME = '<b>x</b>';
// The browser sends the line break of a textarea as CR LF.
const COMMENT = '&=+%\n two  spaces ';
const ONE_LINE = '&=+% two  spaces ';

// Fills in and sends the form; resolves to the POST's answer once the
// page the browser ends on has its pair list.
async function submit(page, name, comment) {
  await page.fill('input[type="text"][name="name"]', name);
  await page.fill('textarea[name="comment"]', comment);
  await page.check('input[type="checkbox"][name="topping"][value="cheese"]');
  await page.check('input[type="checkbox"][name="topping"][value="olives"]');
  const [answer] = await Promise.all([
    page.waitForResponse((r) => r.request().method() === 'POST'),
    page.click('#send'),
  ]);
  await page.waitForSelector('#pairs');
  return answer;
}

// The listed pairs of the form's fields, as the page shows them.
async function shownFields(page) {
  const shown = await page.$$eval('#pairs li', (items) => items.map((li) => {
    const value = li.querySelector('.value');
    return {
      key: li.querySelector('.key').textContent,
      text: value.textContent,
      html: value.innerHTML,
      invalid: value.classList.contains('invalid'),
      elements: Array.from(value.querySelectorAll('*'), (e) => e.tagName),
    };
  }));
  return shown.filter((p) => ['name', 'comment', 'topping'].includes(p.key));
}

const plain = (key, text) => ({ key, text, html: text, invalid: false, elements: [] });
// The markup arrives as text: no <b> element on the page.
const NAME_SHOWN = { key: 'name', text: NAME, html: '&lt;b&gt;x&lt;/b&gt;',
                     invalid: false, elements: [] };
// The fields of the one-line form as the result page shows them.
const ONE_LINE_SHOWN = [
  NAME_SHOWN,
  { key: 'comment', text: ONE_LINE, html: '&amp;=+% two  spaces ',
    invalid: false, elements: [] },
  plain('topping', 'cheese'),
  plain('topping', 'olives'),
];

async function main() {
  const url = process.argv[2];
  await withBrowser(async (browser) => {
    const page = await browser.newPage();
    const first = await page.goto(url);
    assert.equal(first.status(), 200, 'the form page');

    // A line break: the pairs are listed in the answer to the POST.
    let answer = await submit(page, NAME, COMMENT);
    assert.equal(answer.status(), 200, 'the answer to the submitted form');
    assert.equal(answer.headers()['content-type'], 'text/html; charset=utf-8');
    if (process.env.SCREENSHOT) {
      await page.screenshot({ path: process.env.SCREENSHOT, fullPage: true });
    }
    assert.deepEqual(await shownFields(page), [
      NAME_SHOWN,
      // CR LF becomes one <br/> followed by the line feed; the spaces stay.
      { key: 'comment', text: '&=+%\n two  spaces ', html: '&amp;=+%<br>\n two  spaces ',
        invalid: false, elements: ['BR'] },
      plain('topping', 'cheese'),
      plain('topping', 'olives'),
    ]);
    console.log('the browser shows every field as submitted');

    // One line: 303 to the result page, which the browser follows.
    await page.goto(url);
    answer = await submit(page, NAME, ONE_LINE);
    assert.equal(answer.status(), 303, 'the answer to the one-line form');
    const location = answer.headers()['location'];
    assert.ok(location.startsWith('/cgi-bin/form?name='), location);
    assert.match(await answer.headerValue('set-cookie') || '',
                 /^name=[^;]+; Path=\/; Max-Age=\d+; HttpOnly; SameSite=Lax$/);
    const shownAt = new URL(page.url());
    assert.equal(shownAt.pathname + shownAt.search, location, 'the result page');
    assert.deepEqual(await shownFields(page), ONE_LINE_SHOWN);
    console.log('the browser followed the 303 to the result page');

    // A query on the POST: the form page at ?lang=de posts to itself.
    const german = await page.goto(url + '?lang=de');
    assert.equal(german.status(), 200, 'the form page in German');
    assert.equal(await page.getAttribute('html', 'lang'), 'de');
    const [post] = await Promise.all([
      page.waitForRequest((r) => r.method() === 'POST'),
      submit(page, NAME, ONE_LINE).then((a) => { answer = a; }),
    ]);
    assert.equal(new URL(post.url()).search, '?lang=de', 'the POST\'s query');
    assert.equal(answer.status(), 303, 'the answer to the German form');
    assert.ok(answer.headers()['location'].startsWith('/cgi-bin/form?lang=de&name='),
              answer.headers()['location']);
    assert.equal(await page.getAttribute('html', 'lang'), 'de', 'the result page');
    const lang = await page.$$eval('#pairs li .key', (keys) =>
      keys.filter((k) => k.textContent === 'lang').length);
    assert.equal(lang, 1, 'the language leads the result page\'s pairs');
    assert.deepEqual(await shownFields(page), ONE_LINE_SHOWN);
    console.log('the POST read its language from the query beside the body');

    // The next visit: the browser sends the cookie, the form greets the
    // visitor by name (as text, not markup) and fills the name in.
    const again = await page.goto(url);
    assert.equal(again.status(), 200, 'the form page, visited again');
    assert.match(await again.request().headerValue('cookie') || '', /(^|; )name=/);
    const welcome = await page.$eval('#welcome .name', (e) => ({
      text: e.textContent, elements: e.querySelectorAll('*').length }));
    assert.deepEqual(welcome, { text: NAME, elements: 0 });
    assert.equal(await page.inputValue('input[type="text"][name="name"]'), NAME);
    console.log('the form greets the visitor by the remembered name');
  });
}

run(main);
