// The waveform and a spectrogram of a render, with the playhead over both.
const FFT_SIZE = 512;
const COS = Float64Array.from({ length: FFT_SIZE / 2 }, (_, k) => Math.cos((-2 * Math.PI * k) / FFT_SIZE));
const SIN = Float64Array.from({ length: FFT_SIZE / 2 }, (_, k) => Math.sin((-2 * Math.PI * k) / FFT_SIZE));
const WINDOW = Float64Array.from({ length: FFT_SIZE }, (_, i) => 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / FFT_SIZE));

// In place, radix 2; leaves the magnitudes in re.
function fftMagnitudes(re: Float64Array, im: Float64Array): void {
  const n = re.length;
  for (let i = 1, j = 0; i < n; i++) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      const r = re[i];
      re[i] = re[j];
      re[j] = r;
      const m = im[i];
      im[i] = im[j];
      im[j] = m;
    }
  }
  for (let len = 2; len <= n; len <<= 1) {
    const step = n / len;
    for (let i = 0; i < n; i += len) {
      for (let k = 0; k < len / 2; k++) {
        const wr = COS[k * step];
        const wi = SIN[k * step];
        const a = i + k;
        const b = a + len / 2;
        const xr = re[b] * wr - im[b] * wi;
        const xi = re[b] * wi + im[b] * wr;
        re[b] = re[a] - xr;
        im[b] = im[a] - xi;
        re[a] += xr;
        im[a] += xi;
      }
    }
  }
  for (let i = 0; i < n; i++) re[i] = Math.hypot(re[i], im[i]);
}

export class WaveView {
  private waveImage?: ImageData;
  private spectrumImage?: ImageData;

  constructor(
    private readonly wave: HTMLCanvasElement,
    private readonly spectrum: HTMLCanvasElement,
  ) {}

  draw(pcm: Uint8Array, frames: number): void {
    const samples = new Int16Array(pcm.buffer, pcm.byteOffset, frames * 2);
    this.drawWave(samples, frames);
    this.drawSpectrum(samples, frames);
  }

  // fraction: 0..1 of the render, or below 0 for none.
  playhead(fraction: number): void {
    for (const [canvas, image] of [
      [this.wave, this.waveImage],
      [this.spectrum, this.spectrumImage],
    ] as const) {
      const g = canvas.getContext('2d')!;
      if (image) g.putImageData(image, 0, 0);
      if (fraction >= 0) {
        g.fillStyle = '#ffd54a';
        g.fillRect(Math.round(fraction * canvas.width), 0, 2, canvas.height);
      }
    }
  }

  private drawWave(samples: Int16Array, frames: number): void {
    const { width, height } = this.wave;
    const g = this.wave.getContext('2d')!;
    g.fillStyle = '#10141c';
    g.fillRect(0, 0, width, height);
    g.fillStyle = '#5ec8f0';
    const mid = height / 2;
    for (let x = 0; x < width; x++) {
      const from = Math.floor((x * frames) / width);
      const to = Math.max(from + 1, Math.floor(((x + 1) * frames) / width));
      let lo = 0;
      let hi = 0;
      for (let i = from; i < to && i < frames; i++) {
        const v = (samples[2 * i] + samples[2 * i + 1]) / 65536;
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
      g.fillRect(x, mid - hi * mid, 1, Math.max(1, (hi - lo) * mid));
    }
    this.waveImage = g.getImageData(0, 0, width, height);
  }

  private drawSpectrum(samples: Int16Array, frames: number): void {
    const { width, height } = this.spectrum;
    const g = this.spectrum.getContext('2d')!;
    const image = g.createImageData(width, height);
    const re = new Float64Array(FFT_SIZE);
    const im = new Float64Array(FFT_SIZE);
    const bins = FFT_SIZE / 2;
    // Frequencies on a logarithmic axis, low at the bottom.
    const binOfRow = Array.from({ length: height }, (_, y) => Math.min(bins - 1, Math.floor(Math.pow(bins, 1 - y / height))));
    for (let x = 0; x < width; x++) {
      const start = Math.floor((x * Math.max(frames - FFT_SIZE, 0)) / width);
      for (let i = 0; i < FFT_SIZE; i++) {
        const at = start + i;
        const v = at < frames ? (samples[2 * at] + samples[2 * at + 1]) / 65536 : 0;
        re[i] = v * WINDOW[i];
        im[i] = 0;
      }
      fftMagnitudes(re, im);
      for (let y = 0; y < height; y++) {
        const bin = binOfRow[y];
        const db = 20 * Math.log10(re[bin] / (FFT_SIZE / 4) + 1e-9);
        const t = Math.max(0, Math.min(1, (db + 90) / 90));
        const p = 4 * (y * width + x);
        image.data[p] = 255 * Math.min(1, t * 2);
        image.data[p + 1] = 255 * Math.max(0, t * 2 - 1) * 0.9;
        image.data[p + 2] = 90 * (1 - t) + 40 * t;
        image.data[p + 3] = 255;
      }
    }
    g.putImageData(image, 0, 0);
    this.spectrumImage = image;
  }
}
