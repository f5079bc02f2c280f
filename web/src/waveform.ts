// The waveform and a spectrogram of a render, with a time axis in seconds, a
// frequency axis, and the playhead over both. The canvases take the width
// they are shown at.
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

  private last?: { pcm: Uint8Array; frames: number };

  draw(pcm: Uint8Array, frames: number): void {
    this.last = { pcm, frames };
    for (const canvas of [this.wave, this.spectrum]) {
      const width = Math.max(200, Math.round(canvas.clientWidth * (window.devicePixelRatio || 1)));
      if (canvas.clientWidth > 0 && canvas.width !== width) canvas.width = width;
    }
    const samples = new Int16Array(pcm.buffer, pcm.byteOffset, frames * 2);
    this.drawWave(samples, frames);
    this.drawSpectrum(samples, frames);
  }

  // After the page's width changed.
  redraw(): void {
    if (this.last) this.draw(this.last.pcm, this.last.frames);
  }

  // Seconds along the bottom edge, at a step that leaves room for the labels.
  private timeAxis(g: CanvasRenderingContext2D, width: number, height: number, frames: number, labels = true): void {
    const seconds = frames / 44100;
    if (seconds <= 0) return;
    const steps = [0.05, 0.1, 0.25, 0.5, 1, 2, 5, 10, 20, 30, 60, 120, 300, 600];
    const step = steps.find((t) => (t / seconds) * width >= 70) ?? 1200;
    g.font = '10px system-ui, sans-serif';
    g.fillStyle = 'rgba(223, 230, 242, 0.85)';
    g.strokeStyle = 'rgba(223, 230, 242, 0.35)';
    g.beginPath();
    for (let t = 0; t <= seconds + 1e-9; t += step) {
      const x = Math.round((t / seconds) * (width - 1)) + 0.5;
      g.moveTo(x, height - 6);
      g.lineTo(x, height);
      const label = `${Number(t.toFixed(2))} s`;
      if (labels) g.fillText(label, Math.min(x + 3, width - g.measureText(label).width - 2), height - 2);
    }
    g.stroke();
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
    this.timeAxis(g, width, height, frames);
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
    // Frequencies on the left, at the rows of their bins.
    g.font = '10px system-ui, sans-serif';
    for (const [hz, label] of [[100, '100 Hz'], [1000, '1 kHz'], [5000, '5 kHz'], [15000, '15 kHz']] as const) {
      const bin = (hz * FFT_SIZE) / 44100;
      const y = Math.round(height * (1 - Math.log(bin) / Math.log(bins))) + 0.5;
      const base = Math.max(y - 1, 11); // the top label stays inside
      g.fillStyle = 'rgba(16, 20, 28, 0.7)';
      g.fillRect(0, base - 9, g.measureText(label).width + 8, 12);
      g.fillStyle = 'rgba(223, 230, 242, 0.9)';
      g.fillText(label, 3, base);
      g.strokeStyle = 'rgba(223, 230, 242, 0.3)';
      g.beginPath();
      g.moveTo(0, y);
      g.lineTo(6, y);
      g.stroke();
    }
    this.timeAxis(g, width, height, frames, false);
    this.spectrumImage = g.getImageData(0, 0, width, height);
  }
}
