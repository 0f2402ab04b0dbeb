// What the browser tests share: a static server for the page on 127.0.0.1, Debian's Chromium
// started headless through playwright-core, and the pictures on the canvas told apart by
// comparing them with the embedded JPEG files as libjpeg-turbo's djpeg decodes them.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));

export const kFrameCount = 24;
export const kAreaWidth = 1024;   // canvas width in pixels
export const kAreaHeight = 768;   // canvas height in pixels
// The points on which pictures are compared: every 8th pixel each way, from (3, 3).
const kGridStep = 8;
const kGridOffset = 3;

// The built page (index.html, carousel.js, carousel.wasm, Image1.jpg) and the pictures it holds.
export const pageDir = path.resolve(process.env.CAROUSEL_PAGE_DIR ?? path.join(here, '../../build/web/page'));
export const framesDir = path.resolve(process.env.CAROUSEL_FRAMES_DIR ?? path.join(here, '../../app/frames'));
// The npm package of the element that scripts/web.sh packed.
const version = /project\(carousel VERSION ([0-9.]+)/.exec(
    fs.readFileSync(path.join(here, '../../CMakeLists.txt'), 'utf8'))[1];
export const packageFile = path.resolve(process.env.CAROUSEL_PACKAGE ??
    path.join(here, `../../dist/carousel-turntable-${version}.tgz`));

// Index `i` brought into 0 .. 23.
export function wrap(i) {
    return ((i % kFrameCount) + kFrameCount) % kFrameCount;
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---------------------------------------------------------------------------------------------
// The static server

const kTypes = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.wasm': 'application/wasm',
    '.jpg': 'image/jpeg',
};

// Serves `dir` on 127.0.0.1 at a port the system picks, answering 404 for the file names in
// `missing` as if they were not there, and each file named in `held` only once its promise
// has settled; `requested`, if given, is called with each path asked for, in order. Resolves to
// { url, close, served }: served() is the number of bytes of files sent so far.
export function serve(dir, missing = [], held = {}, requested = null) {
    let served = 0;
    const server = http.createServer(async (request, response) => {
        const name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
        requested?.(name);
        const file = path.join(dir, name === '/' ? 'index.html' : name);
        if (path.basename(file) in held) await held[path.basename(file)];
        if (!file.startsWith(dir + path.sep) || missing.includes(path.basename(file)) ||
            !fs.existsSync(file) || !fs.statSync(file).isFile()) {
            response.writeHead(404).end();
            return;
        }
        response.writeHead(200, {
            'Content-Type': kTypes[path.extname(file)] ?? 'application/octet-stream',
            'Cache-Control': 'no-store',
            // Any origin may fetch the files (the element's program from another origin).
            'Access-Control-Allow-Origin': '*',
        });
        served += fs.statSync(file).size;
        fs.createReadStream(file).pipe(response);
    });
    return new Promise((resolve) => {
        server.listen(0, '127.0.0.1', () => {
            resolve({
                url: `http://127.0.0.1:${server.address().port}/`,
                close: () => new Promise((done) => { server.closeAllConnections(); server.close(done); }),
                served: () => served,
            });
        });
    });
}

// ---------------------------------------------------------------------------------------------
// The browser

const kChromiumArgs = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// Debian's Chromium, headless, for fresh contexts (browser.newContext()) with nothing cached;
// `moreArgs` are further command-line switches (a device scale, a window size).
export { installCanvasReader };

export function launchBrowser(moreArgs = []) {
    return chromium.launch({
        executablePath: process.env.CAROUSEL_CHROMIUM ?? '/usr/bin/chromium',
        headless: true,
        args: [...kChromiumArgs, ...moreArgs],
    });
}

// Debian's Chromium, headless, with a new empty profile and nothing that reaches for the
// network. Resolves to { browser, close }.
export async function startBrowser() {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'carousel-chromium-'));
    const browser = await chromium.launchPersistentContext(profile, {
        executablePath: process.env.CAROUSEL_CHROMIUM ?? '/usr/bin/chromium',
        headless: true,
        viewport: { width: 1280, height: 1024 },
        hasTouch: true,
        args: kChromiumArgs,
    });
    return {
        browser,
        close: async () => {
            await browser.close();
            fs.rmSync(profile, { recursive: true, force: true });
        },
    };
}

// Runs in the page before its own scripts: notes the element's events (the picture it painted
// last, with the time the program showed it, and how its program ended) and reads the
// element's canvas at the grid points as RGB bytes, base64-coded, with that time (ms since
// navigation). Black before the program draws. The canvas may show a picture later than the
// program showed it (when the browser is busy, by a frame or more), so the program's own time
// is the one to judge its pace by. `which` picks the element (a CSS selector; the first).
function installCanvasReader(grid) {
    window.carouselShownAt = {};
    window.carouselEnded = {};
    window.carouselLoaded = {};
    document.addEventListener('load', (event) => {
        if (event.target.localName === 'carousel-turntable') window.carouselLoaded[key(event.target)] = true;
    }, true);
    const key = (target) => target.id || 'first';
    document.addEventListener('framechange', (event) => {
        window.carouselShownAt[key(event.target)] = event.detail.shownAt;
    }, true);
    document.addEventListener('end', (event) => {
        window.carouselEnded[key(event.target)] = event.detail;
    }, true);
    window.__carouselReadCanvas = (which = 'carousel-turntable') => {
        const element = document.querySelector(which);
        const canvas = element?.shadowRoot?.querySelector('canvas');
        const t = window.carouselShownAt[element ? key(element) : 'first'] ?? performance.now();
        if (!canvas || canvas.hidden || element.frame === undefined ||
            window.carouselShownAt[key(element)] === undefined) return { t, grid: null };
        const pixels = canvas.getContext('2d').getImageData(0, 0, grid.width, grid.height).data;
        let bytes = '';
        for (let y = grid.offset; y < grid.height; y += grid.step) {
            for (let x = grid.offset; x < grid.width; x += grid.step) {
                const i = (y * grid.width + x) * 4;
                bytes += String.fromCharCode(pixels[i], pixels[i + 1], pixels[i + 2]);
            }
        }
        return { t, grid: btoa(bytes) };
    };
}

// ---------------------------------------------------------------------------------------------
// The reference pictures

// The grid points of a binary PPM (P6, 8 bits) as RGB bytes.
function gridOfPpm(ppm) {
    // Header: "P6", width, height, maxval, each after white space, then one white-space byte.
    const fields = [];
    let at = 0;
    while (fields.length < 4) {
        while (/\s/.test(String.fromCharCode(ppm[at]))) at++;
        let start = at;
        while (!/\s/.test(String.fromCharCode(ppm[at]))) at++;
        fields.push(ppm.subarray(start, at).toString('latin1'));
    }
    at++;
    const [magic, width, height] = [fields[0], Number(fields[1]), Number(fields[2])];
    if (magic !== 'P6' || width !== kAreaWidth || height !== kAreaHeight) {
        throw new Error(`unexpected picture: ${magic} ${width} x ${height}`);
    }
    const values = [];
    for (let y = kGridOffset; y < height; y += kGridStep) {
        for (let x = kGridOffset; x < width; x += kGridStep) {
            const i = at + (y * width + x) * 3;
            values.push(ppm[i], ppm[i + 1], ppm[i + 2]);
        }
    }
    return Uint8Array.from(values);
}

// Mean absolute difference per colour channel, 0 .. 255.
function gridDistance(a, b) {
    let sum = 0;
    for (let i = 0; i < a.length; i++) sum += Math.abs(a[i] - b[i]);
    return sum / a.length;
}

// The 24 pictures decoded from the files the program embeds, and how close a reading must be
// to one of them to count as that picture.
export class ReferenceFrames {
    constructor() {
        this.grids = [];
        for (let i = 0; i < kFrameCount; i++) {
            const ppm = execFileSync('djpeg', ['-ppm', path.join(framesDir, `Image${i + 1}.jpg`)],
                { maxBuffer: 16 << 20 });
            this.grids.push(gridOfPpm(ppm));
        }
        // A match must lie well inside the gap between any two pictures, and between any
        // picture and a black canvas (before the first picture).
        const black = new Uint8Array(this.grids[0].length);
        let closest = Infinity;
        for (let i = 0; i < kFrameCount; i++) {
            closest = Math.min(closest, gridDistance(this.grids[i], black));
            for (let j = i + 1; j < kFrameCount; j++) {
                closest = Math.min(closest, gridDistance(this.grids[i], this.grids[j]));
            }
        }
        this.tolerance = closest / 4;
        // Where the grid points lie in a picture: every `step`-th pixel each way from `offset`.
        this.grid = { step: kGridStep, offset: kGridOffset };
    }

    // The picture whose grid is `grid`, or -1 when it matches none closely. A screenshot of
    // the page (scaled down and JPEG-coded by the browser) is `lossy`: it may lie twice as far
    // from its picture, still well inside the gap to the next closest.
    identify(grid, lossy = false) {
        let best = -1;
        let bestDistance = Infinity;
        for (let i = 0; i < kFrameCount; i++) {
            const d = gridDistance(grid, this.grids[i]);
            if (d < bestDistance) [best, bestDistance] = [i, d];
        }
        return bestDistance <= (lossy ? 2 : 1) * this.tolerance ? best : -1;
    }
}

// ---------------------------------------------------------------------------------------------
// The program in a page

// The program running in a fresh tab of `browser`, its canvas read through the page.
export class CarouselPage {
    // Readings in a series are this far apart at least (ms): often enough for a picture that
    // stays ~100 ms, and leaving the CPU to the browser in between.
    static kReadingIntervalMs = 4;

    constructor(page, references, which = 'carousel-turntable') {
        this.page = page;
        this.which = which;
        this.references = references;
        this.consoleLines = [];
        page.on('console', (message) => this.consoleLines.push(message.text()));
        page.on('pageerror', (error) => this.consoleLines.push(`page error: ${error.message}`));
    }

    // Opens the page at `url` and waits until it shows one picture and then another (the
    // pictures have loaded and the loop runs). `whileLoading(app)`, if given, runs first, as
    // soon as the page is committed. Samples from then on are kept in `opening`; `firstFrame`
    // is the first picture seen.
    static async open(browser, url, references, whileLoading = null) {
        const page = await browser.newPage();
        await page.addInitScript(installCanvasReader,
            { width: kAreaWidth, height: kAreaHeight, step: kGridStep, offset: kGridOffset });
        const app = new CarouselPage(page, references);
        await page.goto(url, { waitUntil: 'commit' });
        await whileLoading?.(app);
        app.opening = [];
        const deadline = Date.now() + 30000;
        for (;;) {
            const sample = await app.reading();
            if (sample.frame >= 0) app.opening.push(sample);
            const seen = distinctFrames(app.opening);
            if (seen.length >= 2) break;
            if (Date.now() > deadline) {
                throw new Error(`the page did not start playing within 30 s; seen ${seen}; ` +
                    `console: ${app.consoleLines.join(' | ')}`);
            }
            await sleep(2);
        }
        app.firstFrame = app.opening[0].frame;
        return app;
    }

    async close() {
        await this.page.close();
    }

    // One reading: { t (when the program showed the picture, page clock, ms), frame (-1: none
    // of the 24) }.
    async reading() {
        const { t, grid } = await this.page.evaluate((which) => window.__carouselReadCanvas(which), this.which);
        if (grid === null) return { t, frame: -1 };
        return { t, frame: this.references.identify(Buffer.from(grid, 'base64')) };
    }

    // The picture shown now; throws when none of the 24 is seen in a few readings.
    async picture() {
        for (let i = 0; i < 5; i++) {
            const { frame } = await this.reading();
            if (frame >= 0) return frame;
            await sleep(20);
        }
        throw new Error(`the canvas shows none of the pictures; console: ${this.consoleLines.join(' | ')}`);
    }

    // Readings for `ms` milliseconds.
    async sampleFor(ms) {
        const samples = [];
        const end = Date.now() + ms;
        while (Date.now() < end) {
            const sample = await this.reading();
            if (sample.frame >= 0) samples.push(sample);
            await sleep(CarouselPage.kReadingIntervalMs);
        }
        return samples;
    }

    // Reads until the picture has stayed the same for `quietMs`; throws when it never settles
    // within `timeoutMs`. Readings are appended to `log` if given.
    async settle(quietMs = 600, timeoutMs = 8000, log = null) {
        const start = Date.now();
        let frame = -1;
        let since = Date.now();
        while (Date.now() - start < timeoutMs) {
            const sample = await this.reading();
            if (sample.frame >= 0) {
                log?.push(sample);
                if (sample.frame !== frame) [frame, since] = [sample.frame, Date.now()];
                else if (Date.now() - since >= quietMs) return frame;
            }
            await sleep(CarouselPage.kReadingIntervalMs);
        }
        throw new Error(`the pictures did not come to rest within ${timeoutMs} ms`);
    }

    // Reads until the canvas shows a picture other than `from`; `from` if none in `timeoutMs`.
    async waitForChange(from, timeoutMs = 3000, log = null) {
        const end = Date.now() + timeoutMs;
        while (Date.now() < end) {
            const sample = await this.reading();
            if (sample.frame >= 0) {
                log?.push(sample);
                if (sample.frame !== from) return sample.frame;
            }
            await sleep(CarouselPage.kReadingIntervalMs);
        }
        return from;
    }

    // Types `key` and returns the picture it leads to: the first change from `from`, once
    // settled (or `from` if nothing changed within a few seconds).
    async afterKey(key, from) {
        await this.page.keyboard.press(key);
        const next = await this.waitForChange(from);
        return next === from ? from : this.settle();
    }

    // Types `key` while reading the canvas for `ms` milliseconds; returns the readings. A press
    // is several browser events, each delivered at one of the program's turns, so a picture
    // may come and go before the press returns: the canvas is read meanwhile.
    async typeWhileReading(key, ms) {
        const [samples] = await Promise.all([this.sampleFor(ms), this.page.keyboard.press(key)]);
        return samples;
    }

    // Types "/" and returns where the pictures come to rest; readings go to `log` if given.
    async stop(log = null) {
        const press = this.page.keyboard.press('/');
        const frame = await this.settle(600, 8000, log);
        await press;
        return frame;
    }

    // The exit status of the element's program, or undefined while it runs.
    async exitStatus() {
        return this.page.evaluate((which) => {
            const element = document.querySelector(which);
            return window.carouselEnded[element.id || 'first']?.status;
        }, this.which);
    }

    // Waits until the element has every picture ready (its load event).
    async loaded(timeoutMs = 30000) {
        const deadline = Date.now() + timeoutMs;
        while (!await this.page.evaluate((which) => {
            const element = document.querySelector(which);
            return window.carouselLoaded[element.id || 'first'] === true;
        }, this.which)) {
            if (Date.now() > deadline) throw new Error(`${this.which} had not every picture ready within ${timeoutMs} ms`);
            await sleep(50);
        }
    }

    // The same page, read through another element (a CSS selector), sharing its console.
    element(which) {
        const other = Object.create(CarouselPage.prototype);
        Object.assign(other, this, { which });
        return other;
    }
}

// The pictures of `samples` with repeats collapsed.
export function distinctFrames(samples) {
    const frames = [];
    for (const { frame } of samples) {
        if (frames.length === 0 || frames[frames.length - 1] !== frame) frames.push(frame);
    }
    return frames;
}

// The steps between consecutive pictures, each -11 .. 12.
export function stepsBetween(frames) {
    const steps = [];
    for (let i = 1; i < frames.length; i++) {
        const step = wrap(frames[i] - frames[i - 1]);
        steps.push(step > 12 ? step - kFrameCount : step);
    }
    return steps;
}

// Pictures advanced per second over `samples`, each step counted forward round the cycle (a
// lower bound where more than a cycle passes between two readings), on the page's clock.
export function forwardRate(samples) {
    let advanced = 0;
    for (let i = 1; i < samples.length; i++) advanced += wrap(samples[i].frame - samples[i - 1].frame);
    return advanced / ((samples[samples.length - 1].t - samples[0].t) / 1000);
}

// The pids of Chromium's renderer processes started under this process (the browsers it
// launched), from /proc. A process that ends meanwhile is left out.
export function ourRendererPids() {
    const parentOf = (pid) => {
        const stat = fs.readFileSync(`/proc/${pid}/stat`, 'latin1');
        return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    };
    const pids = [];
    for (const name of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(name)) continue;
        try {
            if (!fs.readFileSync(`/proc/${name}/cmdline`, 'latin1').includes('--type=renderer')) continue;
            let ancestor = Number(name);
            while (ancestor > 1 && ancestor !== process.pid) ancestor = parentOf(ancestor);
            if (ancestor === process.pid) pids.push(Number(name));
        } catch {
            continue;  // ended meanwhile
        }
    }
    return pids;
}

// CPU time (user + system, ms) of the renderer processes `pids` (default: every renderer of
// the browser this process started), from /proc. A page's renderer process holds its workers'
// threads too.
export function rendererCpuMs(pids = ourRendererPids()) {
    const tick = 10;  // ms: USER_HZ is 100 on Linux
    let total = 0;
    for (const pid of pids) {
        try {
            const stat = fs.readFileSync(`/proc/${pid}/stat`, 'latin1');
            const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
            total += (Number(fields[11]) + Number(fields[12])) * tick;
        } catch {
            continue;  // ended meanwhile
        }
    }
    return total;
}
