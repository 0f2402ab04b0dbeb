// Whole pictures, pixel by pixel: what Chromium paints (a lossless PNG screenshot at the device
// scale, decoded here) and what a JPEG file holds (decoded by libjpeg-turbo's djpeg), both as
// RGB bytes, for the tests that judge the painted pixels themselves rather than a grid of them.
import { execFileSync } from 'node:child_process';
import zlib from 'node:zlib';

// A picture: width x height pixels, `rgb` three bytes each, row by row.
export class Rgb {
    constructor(width, height, rgb = new Uint8Array(width * height * 3)) {
        Object.assign(this, { width, height, rgb });
    }

    // The value of channel `c` of the pixel at (x, y).
    at(x, y, c) {
        return this.rgb[(y * this.width + x) * 3 + c];
    }

    // The pixels from (x, y), `width` x `height` of them.
    crop(x, y, width, height) {
        const out = new Rgb(width, height);
        for (let row = 0; row < height; row++) {
            const from = ((y + row) * this.width + x) * 3;
            out.rgb.set(this.rgb.subarray(from, from + width * 3), row * width * 3);
        }
        return out;
    }
}

// A PNG's pixels (8 bits a channel, RGB or RGBA, not interlaced: what Chromium writes).
export function decodePng(png) {
    let at = 8;  // past the signature
    let header = null;
    const data = [];
    while (at < png.length) {
        const length = png.readUInt32BE(at);
        const type = png.toString('latin1', at + 4, at + 8);
        const body = png.subarray(at + 8, at + 8 + length);
        if (type === 'IHDR') {
            header = { width: body.readUInt32BE(0), height: body.readUInt32BE(4), depth: body[8], colour: body[9], interlace: body[12] };
        } else if (type === 'IDAT') {
            data.push(body);
        }
        at += 12 + length;
    }
    const channels = { 2: 3, 6: 4 }[header?.colour];
    if (!channels || header.depth !== 8 || header.interlace !== 0) {
        throw new Error(`a PNG this reader does not take: ${JSON.stringify(header)}`);
    }
    const { width, height } = header;
    const raw = zlib.inflateSync(Buffer.concat(data));
    const stride = width * channels;
    const rows = new Uint8Array(height * stride);
    for (let y = 0; y < height; y++) {
        const filter = raw[y * (stride + 1)];
        const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
        const row = rows.subarray(y * stride, (y + 1) * stride);
        const above = y > 0 ? rows.subarray((y - 1) * stride, y * stride) : new Uint8Array(stride);
        for (let i = 0; i < stride; i++) {
            const a = i >= channels ? row[i - channels] : 0;
            const b = above[i];
            const c = i >= channels ? above[i - channels] : 0;
            let predicted = 0;
            if (filter === 1) predicted = a;
            else if (filter === 2) predicted = b;
            else if (filter === 3) predicted = (a + b) >> 1;
            else if (filter === 4) {
                const p = a + b - c;
                const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            } else if (filter !== 0) throw new Error(`PNG row ${y}: unknown filter ${filter}`);
            row[i] = (line[i] + predicted) & 0xff;
        }
    }
    const out = new Rgb(width, height);
    for (let i = 0, o = 0; i < rows.length; i += channels, o += 3) {
        out.rgb[o] = rows[i];
        out.rgb[o + 1] = rows[i + 1];
        out.rgb[o + 2] = rows[i + 2];
    }
    return out;
}

// A JPEG file's pixels as libjpeg-turbo's djpeg decodes them.
export function decodeJpegFile(file) {
    const ppm = execFileSync('djpeg', ['-ppm', file], { maxBuffer: 64 << 20 });
    const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(ppm.subarray(0, 64).toString('latin1'));
    if (!header) throw new Error(`${file}: djpeg gave no 8-bit PPM`);
    const [width, height] = [Number(header[1]), Number(header[2])];
    return new Rgb(width, height, new Uint8Array(ppm.subarray(header[0].length, header[0].length + width * height * 3)));
}

// How long a test waits for a picture to be drawn (ms): only a guard against waiting for ever
// when none comes; on a busy machine (headless Chromium under nice, other builds running) the
// browser may take tens of seconds.
export const kNoPictureMs = 60000;

// What Chromium paints of the box `clip` (CSS pixels) of `page` (a playwright page), at the
// device scale: the compositor's frame, losslessly.
export async function paintedPixels(page, clip) {
    return decodePng(await page.screenshot({ type: 'png', scale: 'device', clip, animations: 'allow', caret: 'initial' }));
}

// How far apart two pictures of one size are: the mean absolute difference per channel
// (0 .. 255) and the largest one.
export function difference(a, b) {
    if (a.width !== b.width || a.height !== b.height) {
        throw new Error(`pictures of different sizes: ${a.width} x ${a.height} and ${b.width} x ${b.height}`);
    }
    let sum = 0;
    let largest = 0;
    for (let i = 0; i < a.rgb.length; i++) {
        const d = Math.abs(a.rgb[i] - b.rgb[i]);
        sum += d;
        if (d > largest) largest = d;
    }
    return { mean: sum / a.rgb.length, largest };
}

// The points of `picture` on `grid` ({ step, offset }, as ReferenceFrames compares pictures)
// as RGB bytes.
export function gridPoints(picture, grid) {
    const values = [];
    for (let y = grid.offset; y < picture.height; y += grid.step) {
        for (let x = grid.offset; x < picture.width; x += grid.step) {
            for (let c = 0; c < 3; c++) values.push(picture.at(x, y, c));
        }
    }
    return Uint8Array.from(values);
}
