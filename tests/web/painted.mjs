// What the browser actually paints: Chromium's DevTools trace with its screenshot category
// stamps every frame the compositor produces with a picture of the page. Each screenshot is
// told apart as one of the 24 pictures, so the figures here are the user's, not the program's.
import { execFileSync } from 'node:child_process';

import { kAreaHeight, kAreaWidth, kFrameCount } from './harness.mjs';

const kCategories = ['disabled-by-default-devtools.screenshot', 'blink.user_timing'];

// Starts a trace of `page` (a playwright page): its screenshots and the navigation's start, or
// the trace `categories` given. Resolves to a function that stops it and resolves to the
// trace's events.
export async function startTrace(page, categories = kCategories) {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Tracing.start', { categories: categories.join(','), transferMode: 'ReturnAsStream' });
    return async () => {
        const complete = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
        await cdp.send('Tracing.end');
        const { stream } = await complete;
        let text = '';
        for (;;) {
            const chunk = await cdp.send('IO.read', { handle: stream, size: 1 << 20 });
            text += chunk.base64Encoded ? Buffer.from(chunk.data, 'base64').toString() : chunk.data;
            if (chunk.eof) break;
        }
        await cdp.send('IO.close', { handle: stream });
        await cdp.detach();
        const parsed = JSON.parse(text);
        return Array.isArray(parsed) ? parsed : parsed.traceEvents;
    };
}

// The pid of the renderer process that runs `page` (a playwright page in Chromium), from a
// trace of a mark the page makes. Chromium runs other renderers beside the page's (the
// browser's own top-chrome pages, a spare one, other tabs), whose work is not the page's.
export async function rendererPidOf(page) {
    const stop = await startTrace(page, ['blink.user_timing']);
    const mark = 'carousel: which renderer';
    await page.evaluate((name) => performance.mark(name), mark);
    const events = await stop();
    const pid = events.find((e) => e.name === mark)?.pid;
    if (pid === undefined) throw new Error('the trace shows no renderer for the page');
    return pid;
}

// The points of a decoded screenshot (binary PPM) that match the reference grid of the 1024 x
// 768 pictures, `scale` screenshot pixels to a page pixel.
function screenshotGrid(ppm, grid, scale) {
    const header = /^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/.exec(ppm.subarray(0, 64).toString('latin1'));
    const [width, height] = [Number(header[1]), Number(header[2])];
    const at = header[0].length;
    const values = [];
    for (let y = grid.offset; y < kAreaHeight; y += grid.step) {
        for (let x = grid.offset; x < kAreaWidth; x += grid.step) {
            const sx = Math.min(width - 1, Math.round(x * scale));
            const sy = Math.min(height - 1, Math.round(y * scale));
            const i = at + (sy * width + sx) * 3;
            values.push(ppm[i], ppm[i + 1], ppm[i + 2]);
        }
    }
    return Uint8Array.from(values);
}

// The picture a JPEG screenshot of the page shows: 0 .. 23, or -1 when none of them.
// `viewportWidth` is the page's width in CSS pixels (the screenshot may be scaled down from it).
export function identifyScreenshot(jpeg, references, viewportWidth) {
    const ppm = execFileSync('djpeg', ['-ppm'], { input: jpeg, maxBuffer: 32 << 20 });
    const width = Number(/^P6\s+(\d+)/.exec(ppm.subarray(0, 32).toString('latin1'))[1]);
    return references.identify(screenshotGrid(ppm, references.grid, width / viewportWidth), true);
}

// When the page made the performance mark `name` (ms since the navigation started), from a
// trace's events; undefined if it made none.
export function markTime(events, name) {
    const start = events.find((e) => e.name === 'navigationStart' && e.cat === 'blink.user_timing');
    const mark = events.find((e) => e.name === name && e.cat.includes('blink.user_timing'));
    return mark && start ? (mark.ts - start.ts) / 1000 : undefined;
}

// The screenshots of the frames the browser painted, from a trace's events: [{ t (ms since
// the navigation started), snapshot (JPEG, base64) }], one per painted frame whose screenshot
// differs from the one before.
export function paintedShots(events) {
    const start = events.find((e) => e.name === 'navigationStart' && e.cat === 'blink.user_timing');
    if (!start) throw new Error('the trace has no navigationStart');
    const shots = events.filter((e) => e.name === 'Screenshot' && e.args?.snapshot)
        .sort((a, b) => a.ts - b.ts);
    const painted = [];
    for (const shot of shots) {
        if (painted.at(-1)?.snapshot === shot.args.snapshot) continue;
        painted.push({ t: (shot.ts - start.ts) / 1000, snapshot: shot.args.snapshot });
    }
    return painted;
}

// The frames the browser painted, from a trace's events: [{ t (ms since the navigation
// started), frame (0 .. 23, or -1 when the page shows none of the pictures) }], one per
// painted frame that differs from the one before. `viewportWidth` is the page's width in CSS
// pixels (the screenshots may be scaled down from it).
export function paintedFrames(events, references, viewportWidth) {
    const painted = [];
    for (const { t, snapshot } of paintedShots(events)) {
        const frame = identifyScreenshot(Buffer.from(snapshot, 'base64'), references, viewportWidth);
        if (painted.length === 0 || painted.at(-1).frame !== frame) painted.push({ t, frame });
    }
    return painted;
}

// Figures of a painted run, from `painted` (above): when picture 0 was first painted (ms after
// navigation); the gap from it to the first painted picture 1; when all 24 had been painted;
// the pictures painted a second in each 4-s window from picture 1 on (min over windows
// stepped by one painted change); and the longest time one picture stayed while running.
export function paintedFigures(painted, untilMs) {
    const shown = painted.filter((p) => p.frame >= 0);
    const first = shown.find((p) => p.frame === 0);
    const one = shown.find((p) => p.frame === 1 && first && p.t > first.t);
    const seen = new Set();
    let allPainted = null;
    for (const p of shown) {
        seen.add(p.frame);
        if (seen.size === kFrameCount) { allPainted = p.t; break; }
    }
    const running = one ? shown.filter((p) => p.t >= one.t) : [];
    const paces = [];
    for (let i = 0; i < running.length; i++) {
        const end = running[i].t + 4000;
        if (end > untilMs) break;
        paces.push(running.filter((p) => p.t >= running[i].t && p.t < end).length / 4);
    }
    let longestStill = 0;
    for (let i = 1; i < running.length; i++) longestStill = Math.max(longestStill, running[i].t - running[i - 1].t);
    return {
        picture0: first?.t ?? null,
        picture0To1: one ? one.t - first.t : null,
        allPainted,
        paceMin: paces.length ? Math.min(...paces) : null,
        paceMedian: paces.length ? paces.sort((a, b) => a - b)[Math.floor(paces.length / 2)] : null,
        longestStill,
    };
}
