// <carousel-turntable> in pages of other sites' making: several elements of different sizes on
// one page, lazy loading, touch, the stereo views, reduced motion, removal, and the CPU of an
// element out of view. The site is made here: the npm package scripts/web.sh packed, installed
// with npm into it, its pictures in pictures/, and test pages that load the element only from
// node_modules/carousel-turntable/ (by <script src>, as an ES module, and from another
// origin). Pictures are told apart on each element's canvas. Run by scripts/test-web.sh.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
    CarouselPage, ReferenceFrames, distinctFrames, forwardRate, framesDir, installCanvasReader,
    kAreaHeight, kAreaWidth, ourRendererPids, packageFile, rendererCpuMs, serve, sleep, startBrowser, stepsBetween, wrap,
} from './harness.mjs';
import { paintedPixels } from './pixels.mjs';
import { rendererPidOf } from './painted.mjs';
import { assertClose, assertViewsPainted, bandsJpeg, canvasPixels, kTopBand } from './site.mjs';

let site;       // the folder served: node_modules/, pictures/, views/ and the test pages
let server;
let otherOrigin;  // the same folder from another origin
let chromium;
let references;

// The 24 pictures of views/: each the same pair of bands of flat colours.
function writeViewPictures(dir) {
    fs.mkdirSync(dir);
    const jpeg = bandsJpeg();
    for (let i = 1; i <= 24; i++) fs.writeFileSync(path.join(dir, `Image${i}.jpg`), jpeg);
}

const kScript = 'node_modules/carousel-turntable/carousel-turntable.js';

// A test page named `name`: the element's script (from `script`, by a plain <script src>, or as
// an ES module import when `module`), then `body`.
function writePage(name, body, { script = kScript, module = false } = {}) {
    // A module names a file relative to the page with "./" (a bare name is a package's).
    const load = module ? `<script type="module">import "./${script}";</script>` : `<script src="${script}"></script>`;
    fs.writeFileSync(path.join(site, name), `<!DOCTYPE html><html lang="en"><head><meta charset="utf-8">
<link rel="icon" href="data:,"><style>body { margin: 0; background: #fff; }</style>
${load}</head><body>${body}</body></html>\n`);
}

before(async () => {
    references = new ReferenceFrames();
    site = fs.mkdtempSync(path.join(os.tmpdir(), 'carousel-site-'));
    fs.writeFileSync(path.join(site, 'package.json'), '{ "private": true }\n');
    execFileSync('npm', ['install', '--no-audit', '--no-fund', '--loglevel=error', packageFile], { cwd: site });
    fs.mkdirSync(path.join(site, 'pictures'));
    for (let i = 1; i <= 24; i++) {
        fs.copyFileSync(path.join(framesDir, `Image${i}.jpg`), path.join(site, 'pictures', `Image${i}.jpg`));
    }
    writeViewPictures(path.join(site, 'views'));
    otherOrigin = await serve(site);
    // The same server by name instead of address: another origin.
    const otherScript = otherOrigin.url.replace('127.0.0.1', 'localhost') + kScript;
    writePage('three.html', `
        <carousel-turntable id="a" src="pictures/" loading="eager" style="width: 800px"></carousel-turntable>
        <carousel-turntable id="b" src="pictures/" loading="eager" style="width: 320px"></carousel-turntable>
        <carousel-turntable id="c" src="pictures/" loading="eager" style="width: 512px"></carousel-turntable>
        <p><button id="outside">a button of the page</button></p>`);
    writePage('views.html', `
        <carousel-turntable id="parallel" src="views/" loading="eager" view="parallel" style="width: 256px"></carousel-turntable>
        <carousel-turntable id="cross" src="views/" loading="eager" view="cross" style="width: 256px"></carousel-turntable>
        <carousel-turntable id="anaglyph" src="views/" loading="eager" view="anaglyph" style="width: 256px"></carousel-turntable>
        <carousel-turntable id="left" src="views/" loading="eager" view="left" style="width: 256px"></carousel-turntable>
        <carousel-turntable id="remembered" src="views/" loading="eager" style="width: 256px"></carousel-turntable>`,
        { module: true });
    writePage('lazy.html', `<div style="height: 3000px">tall text</div>
        <carousel-turntable id="lazy" src="pictures/" style="width: 512px"></carousel-turntable>`);
    writePage('progress.html', `<carousel-turntable id="loading" src="pictures/" style="width: 512px"></carousel-turntable>`);
    writePage('tall.html', `<carousel-turntable id="touched" src="pictures/" loading="eager" style="width: 480px"></carousel-turntable>
        <div style="height: 3000px">tall text</div>`);
    writePage('small.html', `<carousel-turntable id="small" src="pictures/" loading="eager" style="width: 320px"></carousel-turntable>`);
    writePage('one.html', `<carousel-turntable id="one" src="pictures/" loading="eager"></carousel-turntable>`,
        { script: otherScript });
    writePage('far.html', `<div style="height: 5000px">tall text</div>
        <carousel-turntable id="far" src="pictures/" loading="eager"></carousel-turntable>`);
    writePage('none.html', `<div style="height: 5000px">tall text</div>`);
    server = await serve(site);
    chromium = await startBrowser();
});

after(async () => {
    await chromium?.close();
    await server?.close();
    await otherOrigin?.close();
    if (site) fs.rmSync(site, { recursive: true, force: true });
});

// A fresh tab on test page `name`, its elements read through the harness, closed after `body`.
async function withPage(name, body, { reducedMotion = 'no-preference', playing = 'carousel-turntable' } = {}) {
    const page = await chromium.browser.newPage();
    await page.emulateMedia({ reducedMotion });
    await page.addInitScript(installCanvasReader,
        { width: kAreaWidth, height: kAreaHeight, step: 8, offset: 3 });
    const app = new CarouselPage(page, references, playing);
    try {
        await page.goto(server.url + name);
        await body(app);
    } finally {
        await page.close();
    }
}

// Waits until the element `which` of `app`'s page paints pictures that change.
async function playing(app, which) {
    const element = app.element(which);
    const first = await element.waitForChange(-1, 15000);
    assert.notEqual(first, -1, `${which} shows a picture; console: ${app.consoleLines.join(' | ')}`);
    const next = await element.waitForChange(first, 5000);
    assert.notEqual(next, first, `${which} plays`);
    await element.loaded();
    return element;
}

// The element read through `element` runs at about the start pace (10 a second): at least half
// of it over a second, on the program's clock, each step counted however far apart the
// readings came.
async function assertRuns(element, what) {
    const samples = await element.sampleFor(1000);
    const rate = forwardRate(samples);
    assert.ok(rate >= 5 && rate <= 15, `${what}: ${rate.toFixed(1)} pictures a second; seen ${distinctFrames(samples)}`);
}

describe('several elements on one page', () => {
    test('three elements of different widths play apart, and keys reach only the focused one', async () => {
        await withPage('three.html', async (app) => {
            const elements = {};
            for (const id of ['a', 'b', 'c']) elements[id] = await playing(app, `#${id}`);
            const sizes = await app.page.evaluate(() => ['a', 'b', 'c'].map((id) => {
                const box = document.getElementById(id).getBoundingClientRect();
                return [Math.round(box.width), Math.round(box.height)];
            }));
            assert.deepEqual(sizes, [[800, 600], [320, 240], [512, 384]], 'each at its width, 4:3');

            // Keys typed while the page's own button has the focus reach no element.
            await app.page.focus('#outside');
            await app.page.keyboard.press('/');
            for (const id of ['a', 'b', 'c']) await assertRuns(elements[id], `#${id} after "/" typed outside`);

            // "/" with #b focused stops #b alone; the others run on.
            await app.page.evaluate(() => document.getElementById('b').focus());
            const stoppedAt = await elements.b.stop();
            const still = distinctFrames(await elements.b.sampleFor(800));
            assert.deepEqual(still, [stoppedAt], `#b stays stopped; seen ${still}`);
            for (const id of ['a', 'c']) await assertRuns(elements[id], `#${id} while #b is stopped`);
            // Steps on #b move #b only.
            assert.equal(await elements.b.afterKey('.', stoppedAt), wrap(stoppedAt + 1));
            // Escape on #b ends #b's program only, and #b offers to start again.
            await app.page.keyboard.press('Escape');
            await app.page.waitForFunction(() => window.carouselEnded.b !== undefined, null, { timeout: 5000 });
            const ended = await app.page.evaluate(() => Object.keys(window.carouselEnded));
            assert.deepEqual(ended, ['b']);
            for (const id of ['a', 'c']) await assertRuns(elements[id], `#${id} after #b ended`);
        });
    });

    test('a 320-pixel element paces from the pointer counted in the pictures\' pixels, and scrubs over its height', async () => {
        await withPage('small.html', async (app) => {
            const b = await playing(app, '#small');
            const box = await app.page.evaluate(() => {
                const r = document.getElementById('small').getBoundingClientRect();
                return { x: r.left, y: r.top, width: r.width, height: r.height };
            });
            const startRate = forwardRate(await b.sampleFor(1500));
            // Near the top-left corner: the fastest paces.
            await app.page.mouse.move(box.x + 2, box.y + 2);
            await sleep(300);
            const fastRate = forwardRate(await b.sampleFor(1500));
            assert.ok(fastRate > 3 * startRate, `start ${startRate.toFixed(1)}/s, near the corner ${fastRate.toFixed(1)}/s`);
            // Stopped through the element's API (it has no focus yet), a click gives the focus
            // and enters scrub mode: each move down steps forward, each move up steps back, from
            // the top of the element to its bottom and back.
            await app.page.mouse.move(box.x + box.width / 2, box.y + 4);
            await app.page.evaluate(() => document.getElementById('small').stop());
            const stopped = await b.settle();
            assert.notEqual(await app.page.evaluate(() => document.activeElement.id), 'small');
            await app.page.mouse.click(box.x + box.width / 2, box.y + 4);
            let frame = await b.settle();
            assert.equal(frame, stopped, 'the click alone moves nothing');
            const kMoves = 8;
            for (let i = 1; i <= kMoves; i++) {
                await app.page.mouse.move(box.x + box.width / 2, box.y + 4 + i * (box.height - 8) / kMoves);
                let next = await b.waitForChange(frame);
                if (next !== frame) next = await b.settle(300);
                assert.equal(next, wrap(frame + 1), `move ${i} down from picture ${frame}`);
                frame = next;
            }
            for (let i = kMoves - 1; i >= 0; i -= 2) {
                await app.page.mouse.move(box.x + box.width / 2, box.y + 4 + i * (box.height - 8) / kMoves);
                let next = await b.waitForChange(frame);
                if (next !== frame) next = await b.settle(300);
                assert.equal(next, wrap(frame - 1), `move up to step ${i} from picture ${frame}`);
                frame = next;
            }
            assert.equal(await app.page.evaluate(() => document.activeElement.id), 'small', 'the click gave the focus');
        }, { playing: '#small' });
    });
});

describe('touch', () => {
    test('a vertical drag scrolls the page, a sideways one steps a picture per 1/24 of the width, a tap stops', async () => {
        await withPage('tall.html', async (app) => {
            const element = await playing(app, '#touched');
            const cdp = await app.page.context().newCDPSession(app.page);
            const touch = (type, x, y) => cdp.send('Input.dispatchTouchEvent',
                { type, touchPoints: type === 'touchEnd' ? [] : [{ x, y }] });
            // A tap while the pictures run stops them ("*").
            await touch('touchStart', 240, 180);
            await touch('touchEnd');
            let frame = await element.settle();
            const still = distinctFrames(await element.sampleFor(600));
            assert.deepEqual(still, [frame], `stopped by the tap; seen ${still}`);
            // Sideways to the right by 3/24 of the width and a little: three steps forward.
            await touch('touchStart', 100, 180);
            for (let x = 110; x <= 100 + 3.3 * 480 / 24; x += 10) await touch('touchMove', x, 180);
            await touch('touchEnd');
            frame = await element.settle(500);
            assert.equal(frame, wrap(still[0] + 3), `three steps forward from ${still[0]}`);
            // To the left by 2/24: two steps back.
            await touch('touchStart', 300, 180);
            for (let x = 290; x >= 300 - 2.3 * 480 / 24; x -= 10) await touch('touchMove', x, 180);
            await touch('touchEnd');
            const back = await element.settle(500);
            assert.equal(back, wrap(frame - 2), `two steps back from ${frame}`);
            // A vertical drag scrolls the page and steps nothing.
            const scrolled = await app.page.evaluate(() => window.scrollY);
            await touch('touchStart', 240, 300);
            for (let y = 290; y >= 60; y -= 10) await touch('touchMove', 240, y);
            await touch('touchEnd');
            await sleep(500);
            const scrollY = await app.page.evaluate(() => window.scrollY);
            assert.ok(scrollY > scrolled + 100, `the page scrolled from ${scrolled} to ${scrollY}`);
            const after = await app.page.evaluate(() => document.getElementById('touched').frame);
            assert.equal(after, back, 'the vertical drag stepped no picture');
            assert.equal(await element.exitStatus(), undefined, 'touches do not end the program');
        }, { playing: '#touched' });
    });
});

describe('the stereo views', () => {
    test('each view paints what it says; anaglyph within 2 of Dubois\'s colours; the control is remembered for the site', async () => {
        await withPage('views.html', async (app) => {
            const ids = ['parallel', 'cross', 'anaglyph', 'left', 'remembered'];
            await app.page.waitForFunction((all) => all.every((id) => window.carouselShownAt[id] !== undefined),
                ids, { timeout: 15000 });
            await sleep(300);
            await assertViewsPainted(app.page);
            // The control: reachable by keyboard, named, and its choice remembered for the site:
            // it applies to the element without a view attribute, not to those with one.
            const control = await app.page.evaluate(() => {
                const select = document.getElementById('remembered').shadowRoot.querySelector('select');
                return { label: select.getAttribute('aria-label'), tabbable: select.tabIndex >= 0 };
            });
            assert.deepEqual(control, { label: 'Stereo view', tabbable: true });
            // A page of the site open in another tab, already showing the view it had.
            const other = await chromium.browser.newPage();
            try {
                await other.goto(server.url + 'one.html');
                await other.waitForFunction(() => document.getElementById('one')?.view === 'parallel', null, { timeout: 15000 });
                await app.page.evaluate(() => {
                    const select = document.getElementById('parallel').shadowRoot.querySelector('select');
                    select.value = 'cross';
                    select.dispatchEvent(new Event('change'));
                });
                await sleep(300);
                const now = await canvasPixels(app.page, ['remembered', 'left'], [[100, kTopBand.y]]);
                assertClose(now.remembered[0], kTopBand.right, 'the element without a view attribute follows the choice');
                assertClose(now.left[0], kTopBand.black, 'an element whose page set its view keeps it');
                const stored = await app.page.evaluate(() => localStorage.getItem('carousel-turntable.view'));
                assert.equal(stored, 'cross');
                // The other tab's element follows the choice too.
                await other.waitForFunction(() => document.getElementById('one').view === 'cross', null, { timeout: 5000 });
            } finally {
                await other.close();
            }
        });
        // Another page of the site starts with the choice.
        await withPage('one.html', async (app) => {
            await app.page.waitForFunction(() => window.carouselShownAt.one !== undefined, null, { timeout: 15000 });
            assert.equal(await app.page.evaluate(() => document.getElementById('one').view), 'cross');
            await app.page.evaluate(() => localStorage.clear());
        });
    });
});

describe('loading and running', () => {
    test('a lazy element fetches no picture past picture 0 until it is near, then plays', async () => {
        const requests = [];
        const logged = await serve(site, [], {}, (name) => requests.push(name));
        const page = await chromium.browser.newPage();
        await page.addInitScript(installCanvasReader, { width: kAreaWidth, height: kAreaHeight, step: 8, offset: 3 });
        try {
            await page.goto(logged.url + 'lazy.html');
            await sleep(1500);
            const early = requests.filter((name) => name !== '/lazy.html' && name !== `/${kScript}`);
            assert.deepEqual(early, ['/pictures/Image1.jpg'], `fetched while far: ${early}`);
            await page.evaluate(() => document.getElementById('lazy').scrollIntoView());
            const app = new CarouselPage(page, references, '#lazy');
            const first = await app.waitForChange(-1, 15000);
            assert.notEqual(await app.waitForChange(first, 5000), first, 'it plays once near');
            for (const name of ['/node_modules/carousel-turntable/carousel.wasm', '/pictures/Image2.jpg', '/pictures/Image24.jpg']) {
                assert.ok(requests.includes(name), `${name} fetched once near; fetched ${requests}`);
            }
            // Nothing but the page, the package's files and the pictures.
            const others = requests.filter((name) => !/^\/(lazy\.html|node_modules\/carousel-turntable\/|pictures\/)/.test(name));
            assert.deepEqual(others, [], 'files from elsewhere');
        } finally {
            await page.close();
            await logged.close();
        }
    });

    test('a lazy element shows a thin progress line while its pictures load, and none once all are ready', async () => {
        // Picture 5 held back: the pictures before it are ready, the rest wait.
        let release;
        const held = { 'Image5.jpg': new Promise((resolve) => { release = resolve; }) };
        const loading = await serve(site, [], held);
        const page = await chromium.browser.newPage();
        await page.addInitScript(installCanvasReader, { width: kAreaWidth, height: kAreaHeight, step: 8, offset: 3 });
        try {
            await page.goto(loading.url + 'progress.html');
            await page.waitForFunction(() => window.carouselShownAt.loading !== undefined, null, { timeout: 15000 });
            await sleep(1000);
            // The element's bottom rows (512 x 384 CSS pixels, at device scale 1), as painted.
            const bottom = () => paintedPixels(page, { x: 0, y: 381, width: 512, height: 3 });
            const kLine = [74, 144, 226];
            const isLine = (picture, x) => kLine.every((v, c) => Math.abs(picture.at(x, 1, c) - v) <= 8);
            const during = await bottom();
            assert.ok(isLine(during, 10), `the line at the left while loading: ${[0, 1, 2].map((c) => during.at(10, 1, c))}`);
            assert.ok(!isLine(during, 500), 'the line is not yet across the element');
            release();
            await page.waitForFunction(() => window.carouselLoaded.loading === true, null, { timeout: 15000 });
            await sleep(500);
            const after = await bottom();
            assert.ok(!isLine(after, 10), `no line once every picture is ready: ${[0, 1, 2].map((c) => after.at(10, 1, c))}`);
        } finally {
            release();
            await page.close();
            await loading.close();
        }
    });

    test('under reduced motion the element starts stopped on picture 0, and keys then run it', async () => {
        await withPage('one.html', async (app) => {
            await app.page.waitForFunction(() => window.carouselShownAt.one !== undefined, null, { timeout: 15000 });
            await sleep(500);
            const seen = distinctFrames(await app.sampleFor(1500));
            assert.deepEqual(seen, [0], `stopped on picture 0; seen ${seen}`);
            await app.page.evaluate(() => document.getElementById('one').focus());
            await app.page.keyboard.press('+');
            const run = distinctFrames(await app.sampleFor(1000));
            assert.ok(run.length >= 4 && stepsBetween(run).every((s) => s > 0), `"+" runs forward; seen ${run}`);
        }, { reducedMotion: 'reduce', playing: '#one' });
    });

    test('removing an element ends its worker', async () => {
        await withPage('three.html', async (app) => {
            await playing(app, '#b');
            const workers = app.page.workers();
            assert.equal(workers.length, 3, 'a worker for each element');
            const closed = Promise.all(workers.map((w) => new Promise((resolve) => w.once('close', resolve))));
            await app.page.evaluate(() => ['a', 'b', 'c'].forEach((id) => document.getElementById(id).remove()));
            const ended = await Promise.race([closed.then(() => true), sleep(5000).then(() => false)]);
            assert.ok(ended, 'every worker ended within 5 s of its element\'s removal');
        });
    });

    test('an element out of view uses no CPU', async () => {
        // The CPU time of the page's renderer process (with its workers' threads) over 5 s, from
        // /proc, on a page whose element loaded and then lies far below the view, against the
        // same page without the element. Only the page's own renderer counts: the browser's
        // other renderers (its top-chrome pages, a spare one) work now and then on their own.
        const cpuOver5s = async (name, ready) => {
            let figures;
            await withPage(name, async (app) => {
                await ready(app);
                const renderer = await rendererPidOf(app.page);
                const others = () => ourRendererPids().filter((pid) => pid !== renderer);
                // What leaving the view set going (the pictures given back, then collected)
                // settles first: a one-off cost of a few tens of ms over some seconds.
                await sleep(6000);
                const before = { page: rendererCpuMs([renderer]), others: rendererCpuMs(others()) };
                await sleep(5000);
                figures = { page: rendererCpuMs([renderer]) - before.page, others: rendererCpuMs(others()) - before.others };
            });
            return figures;
        };
        const withElement = await cpuOver5s('far.html', async (app) => {
            // It loads while seen (told by its events: reading its canvas would leave garbage
            // for the collector to clear while the CPU is measured), then the page scrolls back
            // to the top, away from it.
            await app.page.evaluate(() => document.getElementById('far').scrollIntoView());
            await app.page.waitForFunction(() => window.carouselLoaded.far === true &&
                window.carouselShownAt.far > 0, null, { timeout: 30000 });
            await app.page.evaluate(() => window.scrollTo(0, 0));
        });
        const without = await cpuOver5s('none.html', async () => {});
        console.log(`the page's renderer's CPU over 5 s: ${withElement.page} ms with an element out of view, ` +
            `${without.page} ms without it (the browser's other renderers meanwhile: ${withElement.others} ms, ` +
            `${without.others} ms)`);
        // One clock tick of /proc is 10 ms; an idle page costs a few ticks. A running program
        // would cost hundreds.
        assert.ok(withElement.page <= without.page + 60, `${withElement.page} ms against ${without.page} ms`);
    });
});
