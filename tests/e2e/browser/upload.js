'use strict';
// Uploads a file and two text fields through the upload form on the form
// example's page (it posts to the upload example) in headless Chromium and checks the answer page as the browser
// shows it.
//   node upload.js URL     (CHROMIUM names the browser; UPLOAD the file,
//                           UPLOAD_SIZE and UPLOAD_SHA256 what the page
//                           must show for it; SCREENSHOT, when set, is
//                           where a picture of the answer goes)
const assert = require('node:assert/strict');
const path = require('node:path');
const { withBrowser, run } = require('./browser');

const TITLE = 'Holiday <pictures> & more';
const NOTE = 'caf\u00e9 "quoted"';

async function main() {
  const url = process.argv[2];
  await withBrowser(async (browser) => {
    const page = await browser.newPage();
    const first = await page.goto(url);
    assert.equal(first.status(), 200, 'the form page');

    await page.fill('input[type="text"][name="title"]', TITLE);
    await page.fill('input[type="text"][name="note"]', NOTE);
    await page.setInputFiles('input[type="file"][name="upload"]', process.env.UPLOAD);
    const [answer] = await Promise.all([
      page.waitForResponse((r) => r.request().method() === 'POST'),
      page.click('#upload-send'),
    ]);
    const sent = answer.request().headers()['content-type'] || '';
    assert.match(sent, /^multipart\/form-data; boundary=/, 'the browser sent multipart');
    assert.equal(answer.status(), 200, 'the answer to the upload');
    await page.waitForSelector('#files');

    const files = await page.$$eval('#files tr', (rows) => rows.slice(1).map((tr) => {
      const cell = (cls) => tr.querySelector('.' + cls).textContent;
      return { name: cell('name'), filename: cell('filename'), type: cell('type'),
               size: cell('size'), sha256: cell('sha256') };
    }));
    const fields = await page.$$eval('#pairs li', (items) => items.map((li) => ({
      key: li.querySelector('.key').textContent,
      value: li.querySelector('.value').textContent,
    })));
    if (process.env.SCREENSHOT) {
      await page.screenshot({ path: process.env.SCREENSHOT, fullPage: true });
    }
    assert.deepEqual(files, [{
      name: 'upload',
      filename: path.basename(process.env.UPLOAD),
      type: 'application/octet-stream',
      size: process.env.UPLOAD_SIZE,
      sha256: process.env.UPLOAD_SHA256,
    }]);
    assert.deepEqual(fields, [{ key: 'title', value: TITLE }, { key: 'note', value: NOTE }]);
    console.log('the page shows the uploaded file\'s size and SHA-256 and both fields');
  });
}

run(main);
