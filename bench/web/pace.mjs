// The web element's pause, which sleeps instead of counting, beside the desktop's busy count:
// passes a second and pictures painted a second at the start pace (k = 1,000,000), the slowest
// pointer pace (k = 13,300, the pointer at the picture's bottom-right corner) and the fastest
// (k = 0, at the top-left corner), and the CPU time the page's renderer (with the element's
// worker) used, over 4 s each, in headless Chromium. The busy count's figures are its nominal
// ones: a pass every (k + 1) x 100 ns, a core used throughout.
// Usage: node bench/web/pace.mjs   (CAROUSEL_PAGE_DIR)
import { launchBrowser, pageDir, rendererCpuMs, serve, sleep } from '../../tests/web/harness.mjs';
import { rendererPidOf } from '../../tests/web/painted.mjs';

const kMeasureMs = 4000;
const server = await serve(pageDir);
const browser = await launchBrowser();
const rows = [];
try {
    const context = await browser.newContext({ viewport: { width: 1024, height: 768 }, deviceScaleFactor: 1 });
    const page = await context.newPage();
    // Each painted change, on the page's clock, with the program's passes so far.
    await page.addInitScript(() => {
        window.painted = [];
        document.addEventListener('framechange', (event) => {
            window.painted.push([performance.now(), event.target._passes]);
        }, true);
    });
    await page.goto(server.url);
    await page.waitForFunction(() => document.querySelector('carousel-turntable')._loaded, null, { timeout: 30000 });
    // Only the page's renderer counts: the browser's other renderers work now and then on
    // their own.
    const renderer = [await rendererPidOf(page)];
    for (const [k, pointer] of [[1000000, null], [13300, [1023, 767]], [0, [0, 0]]]) {
        if (pointer) await page.mouse.move(...pointer);
        await sleep(1000);
        const mark = () => page.evaluate(() => window.painted.length);
        const from = await mark();
        const cpuBefore = rendererCpuMs(renderer);
        const start = Date.now();
        await sleep(kMeasureMs);
        const cpu = (rendererCpuMs(renderer) - cpuBefore) / (Date.now() - start);
        // Rates between the first and the last painted change of the window, on the page's clock.
        const window = await page.evaluate((i) => window.painted.slice(i), from);
        const [first, last] = [window[0], window.at(-1)];
        const seconds = (last[0] - first[0]) / 1000;
        const passes = (last[1] - first[1]) / seconds;
        const painted = (window.length - 1) / seconds;
        rows.push({ k, passes, painted, cpu });
    }
    await context.close();
} finally {
    await browser.close();
    await server.close();
}
console.log('pace k'.padEnd(12) + 'passes a second (web / busy count)'.padStart(38) +
    'pictures painted a second'.padStart(28) + 'renderer CPU (web / busy count)'.padStart(34));
for (const { k, passes, painted, cpu } of rows) {
    const nominal = 1e9 / ((Math.floor(k) + 1) * 100);
    console.log(String(k).padEnd(12) + `${passes.toFixed(0)} / ${nominal.toFixed(0)}`.padStart(38) +
        painted.toFixed(1).padStart(28) + `${(cpu * 100).toFixed(0)} % / 100 % of a core`.padStart(34));
}
