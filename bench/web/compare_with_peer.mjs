// The page beside a peer turntable from npm (spritespin, the same 24 pictures at 100 ms a
// picture) and a page holding only <img src="Image1.jpg"> (the floor), measured as Chromium
// paints them: each page in a fresh context with no cache, traced with a screenshot of every
// painted frame, in interleaved rounds. Prints min and median of each figure and the ratios
// of the page's figures to the peer's, and the private memory of the page's renderer process
// (with its workers) at the end of each run, from /proc. Then a page of six elements beside a
// page of six spritespins, one above the other, one in view: the bytes served, the renderer's
// private memory, and its CPU time over 5 s once loaded.
// Usage: node bench/web/compare_with_peer.mjs [rounds]   (CAROUSEL_PAGE_DIR, CAROUSEL_FRAMES_DIR)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

import { ReferenceFrames, framesDir, launchBrowser, ourRendererPids, pageDir, rendererCpuMs, serve, sleep } from '../../tests/web/harness.mjs';
import { markTime, paintedFigures, paintedFrames, rendererPidOf, startTrace } from '../../tests/web/painted.mjs';
import { Rgb, decodePng, difference, paintedPixels } from '../../tests/web/pixels.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const modules = path.join(here, '../../tests/web/node_modules');
const rounds = Number(process.argv[2] ?? 5);
const kRunMs = 7000;       // traced from navigation, for a turntable
const kFloorRunMs = 1500;  // for the page with one picture
const kPages = ['carousel', 'spritespin', 'plain img'];
const kSixRounds = Math.min(rounds, 2);  // the pages of six take 13 s a run

// The peer's folder and the floor's: their pages, scripts and the same pictures.
function peerFolders() {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), 'carousel-peers-'));
    const peer = path.join(root, 'spritespin');
    const floor = path.join(root, 'plain-img');
    for (const dir of [peer, floor]) fs.mkdirSync(dir);
    fs.copyFileSync(path.join(here, 'spritespin.html'), path.join(peer, 'index.html'));
    fs.copyFileSync(path.join(modules, 'jquery/dist/jquery.min.js'), path.join(peer, 'jquery.min.js'));
    fs.copyFileSync(path.join(modules, 'spritespin/release/spritespin.min.js'), path.join(peer, 'spritespin.min.js'));
    for (let i = 1; i <= 24; i++) fs.copyFileSync(path.join(framesDir, `Image${i}.jpg`), path.join(peer, `Image${i}.jpg`));
    fs.writeFileSync(path.join(floor, 'index.html'), '<!DOCTYPE html><html><head><meta charset="utf-8">' +
        '<link rel="icon" href="data:,"><style>body { margin: 0; }</style></head>' +
        '<body><img src="Image1.jpg"></body></html>\n');
    fs.copyFileSync(path.join(framesDir, 'Image1.jpg'), path.join(floor, 'Image1.jpg'));
    // Six of each on one page, one under the other: the element's page beside the built files,
    // spritespin's beside its own.
    const six = path.join(root, 'six');
    fs.mkdirSync(six);
    for (const name of fs.readdirSync(pageDir)) fs.symlinkSync(path.join(pageDir, name), path.join(six, name));
    fs.writeFileSync(path.join(six, 'six.html'), '<!DOCTYPE html><html><head><meta charset="utf-8">' +
        '<link rel="icon" href="data:,"><style>body { margin: 0; } carousel-turntable { display: block; }</style>' +
        '<script src="carousel-turntable.js"></script></head><body>' +
        '<carousel-turntable src="./"></carousel-turntable>\n'.repeat(6) + '</body></html>\n');
    fs.writeFileSync(path.join(peer, 'six.html'), fs.readFileSync(path.join(here, 'spritespin.html'), 'utf8')
        .replace('<div id="turntable"></div>', Array.from({ length: 6 }, () => '<div class="turntable"></div>').join('\n'))
        .replace('$("#turntable").spritespin(', '$(".turntable").each(function () { $(this).spritespin(')
        .replace(/\}\);\s*<\/script>/, '}); });\n</script>'));
    return { root, peer, floor, six };
}

// Bytes of every file in `dir`, raw and gzip-compressed (level 9).
function folderBytes(dir) {
    let raw = 0;
    let gzip = 0;
    for (const name of fs.readdirSync(dir)) {
        const bytes = fs.readFileSync(path.join(dir, name));
        raw += bytes.length;
        gzip += zlib.gzipSync(bytes, { level: 9 }).length;
    }
    return { raw, gzip };
}

const known = (values) => values.filter((v) => v !== null && v !== undefined);
const median = (values) => {
    const sorted = known(values).sort((a, b) => a - b);
    const mid = Math.floor(sorted.length / 2);
    return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const min = (values) => Math.min(...known(values));
const max = (values) => Math.max(...known(values));

// Chromium's renderer processes started under this one: pid -> private memory (MiB: its own
// pages, clean and dirty, not shared with other processes).
function rendererPrivateMib() {
    const memory = new Map();
    for (const pid of ourRendererPids()) {
        try {
            const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'latin1');
            let kib = 0;
            for (const [, value] of rollup.matchAll(/^Private_(?:Clean|Dirty):\s+(\d+) kB/gm)) kib += Number(value);
            memory.set(pid, kib / 1024);
        } catch {
            continue;  // the process ended meanwhile
        }
    }
    return memory;
}

// One traced run of the page `server` serves, in a fresh context: its painted figures, the
// bytes it was served and its renderer's private memory at the end (the renderer is the
// process the trace saw start the page's navigation).
async function tracedRun(browser, server, references, ms) {
    const context = await browser.newContext({ viewport: { width: 1024, height: 768 }, deviceScaleFactor: 1 });
    const page = await context.newPage();
    const before = server.served();
    const stop = await startTrace(page);
    await page.goto(server.url);
    await sleep(ms);
    const memory = rendererPrivateMib();
    const events = await stop();
    const navigation = events.find((e) => e.name === 'navigationStart' && e.cat === 'blink.user_timing');
    const rendererMib = memory.get(navigation?.pid) ?? null;
    await context.close();
    const painted = paintedFrames(events, references, 1024);
    // The carousel page shows picture 0 as an image while the program starts, and marks when
    // its canvas takes over (with picture 1, or picture 0 again: the same pixels).
    const canvasStart = markTime(events, "carousel: the canvas's first picture");
    return { ...paintedFigures(painted, ms), kib: (server.served() - before) / 1024, rendererMib, canvasStart };
}

// The page of six at `url` in a fresh context: the bytes served while it loads (8 s), the
// private memory of the page's renderer process (with its workers) then, and its CPU time over
// the next 5 s. Only the page's renderer counts: the browser's other renderers (its own
// top-chrome pages, a spare one) work now and then on their own.
async function sixRun(browser, server, url) {
    const context = await browser.newContext({ viewport: { width: 1024, height: 768 }, deviceScaleFactor: 1 });
    const page = await context.newPage();
    const before = server.served();
    await page.goto(url);
    await sleep(8000);
    const kib = (server.served() - before) / 1024;
    const renderer = await rendererPidOf(page);
    const cpuBefore = rendererCpuMs([renderer]);
    await sleep(5000);
    const cpuMs = rendererCpuMs([renderer]) - cpuBefore;
    const rendererMib = rendererPrivateMib().get(renderer) ?? null;
    await assertSixShown(page, url);
    await context.close();
    return { kib, rendererMib, cpuMs };
}

// After the figures: the page at `url` shows six turntables, each a picture, and the one in
// view plays. A page that starts fewer measures nothing: spritespin, handed all six in one
// call, started only the last of them, and the one in view stayed black.
async function assertSixShown(page, url) {
    const viewport = { x: 0, y: 0, width: 1024, height: 768 };
    const before = await paintedPixels(page, viewport);
    await sleep(400);
    if (difference(before, await paintedPixels(page, viewport)).largest === 0) {
        throw new Error(`${url}: the turntable in view does not play`);
    }
    const whole = decodePng(await page.screenshot({ type: 'png', fullPage: true, scale: 'css' }));
    for (let slot = 0; slot < 6; slot++) {
        const { largest } = difference(whole.crop(0, slot * 768, 1024, 768), new Rgb(1024, 768));
        if (largest < 64) throw new Error(`${url}: turntable ${slot + 1} of 6 shows no picture`);
    }
}

const references = new ReferenceFrames();
const folders = peerFolders();
const dirs = { carousel: pageDir, spritespin: folders.peer, 'plain img': folders.floor };
const servers = {};
for (const name of kPages) servers[name] = await serve(dirs[name]);
const browser = await launchBrowser();
const results = Object.fromEntries(kPages.map((name) => [name, []]));
const sixes = { carousel: [], spritespin: [] };
const fixed = (v, digits = 0) => (v === null || v === undefined ? 'none' : v.toFixed(digits));
try {
    for (let round = 1; round <= rounds; round++) {
        for (const name of kPages) {
            results[name].push(await tracedRun(browser, servers[name], references,
                name === 'plain img' ? kFloorRunMs : kRunMs));
            await sleep(300);
        }
        const [c, s, f] = kPages.map((name) => results[name].at(-1));
        console.log(`round ${round}: picture 0 painted at ${fixed(c.picture0)} / ${fixed(s.picture0)} / ` +
            `${fixed(f.picture0)} ms (carousel / spritespin / plain img); picture 0 to 1: ` +
            `${fixed(c.picture0To1)} / ${fixed(s.picture0To1)} ms; slowest 4-s pace ${fixed(c.paceMin, 2)} / ` +
            `${fixed(s.paceMin, 2)} a second; longest still ${fixed(c.longestStill)} / ${fixed(s.longestStill)} ms`);
    }
    const sixServer = await serve(folders.six);
    servers.six = sixServer;
    for (let round = 1; round <= kSixRounds; round++) {
        sixes.carousel.push(await sixRun(browser, sixServer, sixServer.url + 'six.html'));
        sixes.spritespin.push(await sixRun(browser, servers.spritespin, servers.spritespin.url + 'six.html'));
    }
} finally {
    await browser.close();
    for (const server of Object.values(servers)) await server.close();
}

const cell = (name, key, digits) => {
    const values = known(results[name].map((r) => r[key]));
    return values.length === 0 ? '-' : `${min(values).toFixed(digits)} / ${median(values).toFixed(digits)}`;
};
const row = (label, key, digits = 0, pages = kPages) => console.log(label.padEnd(46) +
    kPages.map((name) => (pages.includes(name) ? cell(name, key, digits) : '-').padStart(16)).join(''));
console.log(`\nmin / median of ${rounds} rounds`.padEnd(46) + kPages.map((name) => name.padStart(16)).join(''));
row('navigation -> picture 0 painted (ms)', 'picture0');
row('picture 0 -> picture 1 painted (ms)', 'picture0To1', 0, kPages.slice(0, 2));
row('navigation -> the canvas\'s first picture (ms)', 'canvasStart', 0, kPages.slice(0, 1));
row('navigation -> all 24 painted once (ms)', 'allPainted', 0, kPages.slice(0, 2));
row('pictures painted a second, slowest 4-s window', 'paceMin', 2, kPages.slice(0, 2));
row('pictures painted a second, median 4-s window', 'paceMedian', 2, kPages.slice(0, 2));
row('longest still moment while running (ms)', 'longestStill', 0, kPages.slice(0, 2));
row('bytes served (KiB)', 'kib', 0);
row('renderer private memory at the end (MiB)', 'rendererMib', 1);
for (const name of kPages.slice(0, 2)) {
    console.log(`${name}: longest still moment in any round ${max(results[name].map((r) => r.longestStill)).toFixed(0)} ms`);
}
const kib = (bytes) => (bytes / 1024).toFixed(0);
const sizes = Object.fromEntries(kPages.map((name) => [name, folderBytes(dirs[name])]));
console.log('download, raw / gzip (KiB): ' + kPages.map((name) => `${name} ${kib(sizes[name].raw)} / ${kib(sizes[name].gzip)}`).join(', '));
fs.rmSync(folders.root, { recursive: true, force: true });

const ratios = (key, of) => {
    const mine = results.carousel.map((r) => r[key]);
    const theirs = results[of].map((r) => r[key]);
    return `${(min(mine) / min(theirs)).toFixed(2)} / ${(median(mine) / median(theirs)).toFixed(2)}`;
};
console.log('\nratios of carousel to the others (min / median)');
console.log(`  picture 0 painted, to spritespin:  ${ratios('picture0', 'spritespin')}   (goal: at most 1)`);
console.log(`  picture 0 painted, to plain img:   ${ratios('picture0', 'plain img')}   (goal: at most 1.5)`);
console.log(`  download raw, to spritespin:       ${(sizes.carousel.raw / sizes.spritespin.raw).toFixed(2)}   (goal: at most 1.2; gzip ` +
    `${(sizes.carousel.gzip / sizes.spritespin.gzip).toFixed(2)})`);
console.log(`  renderer private memory, to spritespin: ${ratios('rendererMib', 'spritespin')}`);
console.log(`  painted pace, to spritespin:       ${ratios('paceMin', 'spritespin')}   (slowest 4-s window of each run)`);
console.log(`  painted pace, to 10 a second:      ${(min(results.carousel.map((r) => r.paceMin)) / 10).toFixed(3)} / ` +
    `${(median(results.carousel.map((r) => r.paceMin)) / 10).toFixed(3)}   (goal: 0.97 .. 1.03)`);
console.log(`  picture 0 -> 1 painted, to 100 ms: ` +
    `${(min(results.carousel.map((r) => r.picture0To1)) / 100).toFixed(2)} / ` +
    `${(median(results.carousel.map((r) => r.picture0To1)) / 100).toFixed(2)}   (goal: 100 ms +- one frame: no hold)`);

// The pages of six: min / median of each figure, and carousel's to spritespin's.
const sixCell = (name, key, digits) => {
    const values = sixes[name].map((r) => r[key]);
    return `${min(values).toFixed(digits)} / ${median(values).toFixed(digits)}`;
};
console.log(`\na page of six, one in view (min / median of ${kSixRounds} rounds)`.padEnd(46) +
    ['carousel', 'spritespin'].map((name) => name.padStart(16)).join('') + '   ratio (median)');
for (const [label, key, digits] of [['bytes served in 8 s (KiB)', 'kib', 0],
    ['renderer private memory (MiB)', 'rendererMib', 1], ['renderer CPU over 5 s (ms)', 'cpuMs', 0]]) {
    const ratio = median(sixes.carousel.map((r) => r[key])) / median(sixes.spritespin.map((r) => r[key]));
    console.log(label.padEnd(46) + ['carousel', 'spritespin'].map((name) => sixCell(name, key, digits).padStart(16)).join('') +
        `   ${ratio.toFixed(2)}   (goal: at most 1)`);
}
