// The preset library (presets/CATEGORY/NAME.json) as a browser by category:
// one click loads a preset and plays it once its render is ready.
import type { Player } from './audio';
import { el } from './controls';
import type { Editor } from './editor';
import type { Engine } from './engine';

const FILES = import.meta.glob('../../presets/*/*.json', { query: '?raw', import: 'default', eager: true }) as Record<string, string>;

export interface LibraryPreset {
  name: string; // "bass/acid_squelch"
  category: string;
  title: string;
  tags: string[];
  json: string;
}

declare global {
  interface Window {
    kvLibrary: {
      presets(): Omit<LibraryPreset, 'json'>[];
      audition(name: string): Promise<{ sha256: string; frames: number }>;
    };
  }
}

export function libraryPresets(engine: Engine): LibraryPreset[] {
  return Object.keys(FILES)
    .map((path) => {
      const [category, file] = path.split('/').slice(-2);
      const json = FILES[path];
      const comment = (JSON.parse(json) as { comment: unknown }).comment;
      const entry = engine.libraryEntry(typeof comment === 'string' ? comment : '');
      return { name: `${category}/${file.replace(/\.json$/, '')}`, category, ...entry, json };
    })
    .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

export class LibraryBrowser {
  readonly node: HTMLElement;
  private readonly presets: LibraryPreset[];
  private readonly list = el('div', { className: 'library-list', id: 'library-list' });
  private readonly tabs = el('div', { className: 'row library-tabs' });
  private pending: ((r: { sha256: string; frames: number }) => void) | null = null;
  private category = '';

  // `loaded` hears of each preset picked, after the editor holds it.
  constructor(
    engine: Engine,
    private readonly editor: Editor,
    private readonly player: Player,
    private readonly loaded: (p: LibraryPreset) => void,
  ) {
    this.presets = libraryPresets(engine);
    const categories = [...new Set(this.presets.map((p) => p.category))];
    for (const c of categories) {
      const tab = el('button', { className: 'library-tab' }, `${c} (${this.presets.filter((p) => p.category === c).length})`);
      tab.dataset.category = c;
      tab.addEventListener('click', () => this.show(c));
      this.tabs.append(tab);
    }
    this.node = el('section', { className: 'panel library', id: 'library' }, el('h2', {}, 'Library'), this.tabs, this.list);
    editor.onRender((r) => {
      if (!this.pending || r instanceof Error || editor.latest !== r) return;
      const done = this.pending;
      this.pending = null;
      // After every listener, so that the player holds this render.
      queueMicrotask(() => {
        player.play();
        done({ sha256: r.sha256, frames: r.frames });
      });
    });
    if (categories.length) this.show(categories[0]);
    window.kvLibrary = {
      presets: () => this.presets.map(({ name, category, title, tags }) => ({ name, category, title, tags: [...tags] })),
      audition: (name) => this.audition(name),
    };
  }

  private show(category: string): void {
    this.category = category;
    for (const tab of this.tabs.querySelectorAll<HTMLElement>('.library-tab')) {
      tab.classList.toggle('selected', tab.dataset.category === category);
    }
    this.list.replaceChildren(
      ...this.presets
        .filter((p) => p.category === this.category)
        .map((p) => {
          const b = el('button', { className: 'library-preset', title: `${p.title}${p.tags.length ? `\n${p.tags.join(', ')}` : ''}` }, p.name.split('/')[1].replace(/_/g, ' '));
          b.dataset.name = p.name;
          b.addEventListener('click', () => void this.audition(p.name).catch(() => {}));
          return b;
        }),
    );
  }

  // Loads the preset and plays it once it is rendered; resolves to that render.
  private audition(name: string): Promise<{ sha256: string; frames: number }> {
    const preset = this.presets.find((p) => p.name === name);
    if (!preset) return Promise.reject(new Error(`${name}: no such preset in the library`));
    this.player.stop();
    return new Promise((resolve) => {
      this.pending = resolve;
      this.editor.importJson(preset.json);
      this.loaded(preset);
    });
  }
}
