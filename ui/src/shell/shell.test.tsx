import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'preact/test-utils';
import { App, isBlockedKey } from './App';
import { isLongMessage } from './Toasts';
import { confirmStore, sheetStore, toastStore } from '../stores/feedback';
import { repoStore } from '../stores/repo';
import { releaseNoteLines, updaterStore } from '../stores/updater';
import { settingsStore } from '../stores/settings';
import { aiSettingsStore } from '../stores/aiSettings';
import { contextMenuPlace } from '../components/ContextMenu';
import { popoverPlace } from '../components/Popover';
import { deferred, installIpc, until, type FakeIpc, type Route } from '../test/ipc';
import { mount, pageQueries, resetPageStores, unmount } from '../test/page';
import { refreshRoutes } from '../test/repoBackend';
import { giveElementsSizeInFile } from '../test/sizes';

const A = '/w/a/';

function backend(): Record<string, Route> {
  return {
    ...refreshRoutes(),
    has_mica: () => false,
    set_window_theme: () => null,
    set_locale: () => null,
    external_tools: () => [],
    update_check: () => null,
    secret_get: () => null,
    set_prompt_config: () => null,
    'plugin:app|version': () => '2.2.8',
    'plugin:dialog|open': () => '/w/a',
    'plugin:clipboard-manager|write_text': () => null,
    open_repository: (a) => (a.path === '/w/a' ? A : a.path),
    get_status: () => [
      { path: 'a.txt', status: 'modified', isStaged: true },
      { path: 'b.txt', status: 'added', isStaged: false },
    ],
    conflict_operation: () => 'conflict',
    get_branches: () => [],
    head_oid: () => null,
  };
}

let ipc: FakeIpc;
let root: HTMLElement;

const { settle, q, byText: buttonByText, click } = pageQueries(() => root);
const text = () => root.textContent ?? '';
const key = (k: string, init: KeyboardEventInit = {}) => {
  const e = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init });
  window.dispatchEvent(e);
  return e;
};

giveElementsSizeInFile(1200, 800);

beforeEach(async () => {
  resetPageStores();
  ipc = installIpc(backend());
  root = await mount(<App />);
  await settle();
});
afterEach(() => unmount(root));

describe('shell', () => {
  // The first test of the file sees the start sequence of the page's first draw.
  it('starts the page, shows the empty state in Spanish, then a chosen folder as the open repository', async () => {
    expect(ipc.commands()).toEqual(expect.arrayContaining(['has_mica', 'secret_get', 'external_tools', 'update_check', 'set_prompt_config']));
    expect(text()).toContain('Abre un repositorio para empezar');
    expect(q('.side-rail')).toBeNull();
    expect(q('.status-bar')).toBeNull();
    await click(buttonByText('Abrir repositorio…'));
    expect(ipc.calls.find((c) => c.cmd === 'plugin:dialog|open')!.json).toBe('{"options":{"multiple":false,"directory":true}}');
    expect(q('.side-rail')).not.toBeNull();
    expect(q('.status-bar')!.textContent).toContain('1 preparados · 1 sin preparar');
    expect(q('.status-bar')!.textContent).toContain('Sin sincronizar');
    // No AI provider is active until one is configured; the bar says so instead of naming one.
    expect(q('.status-bar .sb-ai-off')!.textContent).toBe('IA sin configurar');
    await act(() => aiSettingsStore.set({ activePreset: 'claude-code' }));
    expect(q('.status-bar .sb-ai-off')).toBeNull();
    expect(q('.status-bar')!.textContent).toContain('Claude Code');
    await until(() => expect(root.querySelectorAll('.ex-row')).toHaveLength(2));
    // The document's language is the interface language.
    expect(document.documentElement.lang).toBe('es');
    await act(() => settingsStore.set({ language: 'en' }));
    await settle();
    expect(q('.side-rail-item.active')!.getAttribute('aria-label')).toBe('Changes');
    expect(document.documentElement.lang).toBe('en');
  });

  it('cancels reload, find and print keys and nothing else', () => {
    const cases: [string, KeyboardEventInit, boolean][] = [
      ['F5', {}, true],
      ['r', { ctrlKey: true }, true],
      ['R', { ctrlKey: true }, true],
      ['f', { metaKey: true }, true],
      ['p', { ctrlKey: true }, true],
      ['r', {}, false],
      ['c', { ctrlKey: true }, false],
    ];
    for (const [k, init, blocked] of cases) {
      expect(isBlockedKey({ key: k, ctrlKey: !!init.ctrlKey, metaKey: !!init.metaKey })).toBe(blocked);
      expect(key(k, init).defaultPrevented).toBe(blocked);
    }
  });
});

describe('toasts', () => {
  it.each([
    ['x'.repeat(160), false],
    ['x'.repeat(161), true],
    ['a\nb\nc', false],
    ['a\nb\nc\nd', true],
  ])('an error of %j offers details: %s', (message, details) => {
    expect(isLongMessage(message)).toBe(details);
  });

  it('draws error toasts with details, copy and retry; a retry dismisses its toast first', async () => {
    let seenDuringRetry: number | null = null;
    const long = 'line\n'.repeat(5);
    await act(() =>
      toastStore.error(long, () => {
        seenDuringRetry = toastStore.get().toasts.length;
      }),
    );
    await settle();
    const toast = q('.toast.error')!;
    expect(toast.querySelector('.toast-message')!.textContent).toBe(long);
    await click(buttonByText('Ver detalle'));
    expect(sheetStore.get().sheet).toMatchObject({ kind: 'output', payload: { title: 'Detalle del error', text: long, width: 1040 } });
    expect(q('.output-text')!.textContent).toBe(long);
    await act(() => sheetStore.close());
    await click(q('.toast.error [aria-label="Copiar"]'));
    expect(ipc.calls.find((c) => c.cmd === 'plugin:clipboard-manager|write_text')!.args).toEqual({ text: long });
    await click(buttonByText('Reintentar'));
    expect(seenDuringRetry).toBe(0);
  });

  it('draws a message with markup as text', async () => {
    await act(() => toastStore.error('<img src=x onerror=alert(1)><b>bold</b>'));
    await settle();
    expect(q('.toast-message')!.textContent).toBe('<img src=x onerror=alert(1)><b>bold</b>');
    expect(q('.toast-message img, .toast-message b')).toBeNull();
  });

  it('shows a copy check only when the clipboard took the text', async () => {
    ipc.routes['plugin:clipboard-manager|write_text'] = () => {
      throw 'clipboard unavailable';
    };
    await act(() => toastStore.error('failed'));
    await settle();
    await click(q('.toast.error [aria-label="Copiar"]'));
    expect(q('.toast.error .lucide-check')).toBeNull();
  });
});

describe('confirmation dialog', () => {
  it('stores nothing when ticked and cancelled; ticked and confirmed skips later requests', async () => {
    let answer: boolean | undefined;
    await act(() => {
      void confirmStore.confirm('stashDrop').then((a) => (answer = a));
    });
    await settle();
    expect(text()).toContain('¿Eliminar el stash?');
    expect(document.activeElement?.textContent).toBe('Eliminar stash');
    const box = () => q<HTMLInputElement>('.sheet-card input[type="checkbox"]')!;
    await click(box());
    await click(buttonByText('Cancelar'));
    expect(answer).toBe(false);
    expect(localStorage.getItem('tarnwick.confirm.stashDrop.skip')).toBeNull();

    await act(() => {
      void confirmStore.confirm('stashDrop').then((a) => (answer = a));
    });
    await settle();
    expect(box().checked).toBe(false);
    await click(box());
    await click(buttonByText('Eliminar stash'));
    expect(answer).toBe(true);
    expect(localStorage.getItem('tarnwick.confirm.stashDrop.skip')).toBe('1');
    await expect(confirmStore.confirm('stashDrop')).resolves.toBe(true);
  });

  it('uses the own cancel text of an op, and one Escape closes the dialog and the sheet under it', async () => {
    await act(() => sheetStore.open({ kind: 'output', payload: { title: 'T', text: 'x' } }));
    let answer: boolean | undefined;
    await act(() => {
      void confirmStore.confirm('pullBeforeWorktree', { branch: 'b', remote: 'origin' }, { destructive: false }).then((a) => (answer = a));
    });
    await settle();
    expect(buttonByText('Crear sin actualizar')).toBeTruthy();
    expect(buttonByText('Actualizar y crear')!.className).toBe('btn primary');
    await act(() => {
      key('Escape');
    });
    await settle();
    expect(answer).toBe(false);
    expect(sheetStore.get().sheet).toBeNull();
    expect(q('.sheet-card')).toBeNull();
  });
});

describe('sheets and banners', () => {
  it('streams into the output sheet, and a new sheet never shows the old stream', async () => {
    const first = deferred<string>();
    let push: (c: string) => void = () => undefined;
    await act(() =>
      sheetStore.open({
        kind: 'output',
        payload: {
          title: 'Uno',
          text: '',
          run: (onChunk) => {
            push = onChunk;
            return first.promise;
          },
        },
      }),
    );
    await settle();
    await act(() => push('hola '));
    await settle();
    expect(q('.output-text')!.textContent).toBe('hola ');
    expect(text()).toContain('Generando…');
    await act(() => sheetStore.open({ kind: 'output', payload: { title: 'Dos', text: 'segundo' } }));
    await act(() => push('tarde'));
    first.resolve('hola tarde');
    await settle();
    expect(q('.output-text')!.textContent).toBe('segundo');
    expect(text()).not.toContain('Generando…');
  });

  it('shows a failed stream above what came so far', async () => {
    await act(() =>
      sheetStore.open({
        kind: 'output',
        payload: {
          title: 'T',
          text: '',
          run: async (onChunk) => {
            onChunk('parcial');
            throw { code: 'operation', message: 'Límite de peticiones' };
          },
        },
      }),
    );
    await settle();
    expect(q('.output-error')!.textContent).toBe('Límite de peticiones');
    expect(q('.output-text')!.textContent).toBe('parcial');
  });

  it('offers an update with its notes and follows the download', async () => {
    expect(releaseNoteLines('- one\n* two\n\n-three')).toEqual(['one', 'two', '-three']);
    expect(releaseNoteLines(null)).toEqual([]);
    ipc.routes.update_check = () => ({ version: '2.3.0', currentVersion: '2.2.8', notes: '- Faster', date: null });
    const install = deferred<null>();
    ipc.routes.update_install = () => install.promise;
    await act(() => updaterStore.check(false));
    await settle();
    expect(q('.update-banner')!.textContent).toContain('Tarnwick 2.3.0 está disponible.');
    expect(q('.update-notes li')!.textContent).toBe('Faster');
    await click(buttonByText('Actualizar ahora'));
    expect(q<HTMLProgressElement>('.update-progress')!.hasAttribute('value')).toBe(false);
    await act(() => ipc.emit('update:progress', { downloaded: 50, total: 200 }));
    await settle();
    expect(q<HTMLProgressElement>('.update-progress')!.getAttribute('max')).toBe('200');
    install.reject({ code: 'update_error', message: 'firma no válida' });
    await settle();
    expect(q('.update-banner.error')!.textContent).toContain('La actualización falló: firma no válida');
    expect(ipc.listeners('update:progress')).toBe(0);
    await click(q('.update-banner [aria-label="Cerrar"]'));
    expect(q('.update-banner')).toBeNull();
  });

  it('shows the conflict banner and opens the conflict sheet only when no sheet is open', async () => {
    ipc.routes.conflicts_list = () => [{ path: 'c.txt', base: '', current: '', incoming: '', hasCurrent: true, hasIncoming: true, isBinary: false }];
    ipc.routes.conflict_operation = () => 'rebase';
    await act(() => sheetStore.open({ kind: 'appearance' }));
    await act(async () => {
      await repoStore.open('/w/a');
    });
    await settle();
    expect(q('.conflict-banner')!.textContent).toContain('Rebase · 1 archivo(s) pendiente(s)');
    expect(sheetStore.get().sheet).toEqual({ kind: 'appearance' });
    await act(() => sheetStore.close());
    ipc.routes.conflicts_list = () => [
      { path: 'c.txt', base: '', current: '', incoming: '', hasCurrent: true, hasIncoming: true, isBinary: false },
      { path: 'd.txt', base: '', current: '', incoming: '', hasCurrent: true, hasIncoming: true, isBinary: false },
    ];
    await act(() => repoStore.refresh(A, 'working'));
    await settle();
    expect(sheetStore.get().sheet).toEqual({ kind: 'conflicts' });
  });
});

describe('lists and overlays', () => {
  it('virtualizes a long changed-file list', async () => {
    ipc.routes.get_status = () =>
      Array.from({ length: 10_000 }, (_, i) => ({ path: `src/file-${i}.ts`, status: 'modified', isStaged: false }));
    await act(async () => {
      await repoStore.open('/w/a');
    });
    await settle();
    // So large a status is built a slice per frame.
    await until(() => expect(q('.ex-row')).not.toBeNull(), 15_000);
    const rows = root.querySelectorAll('.ex-row');
    expect(rows.length).toBeGreaterThan(10);
    expect(rows.length).toBeLessThan(100);
    // The files and their one folder row.
    expect(q<HTMLElement>('.ex-list .virtual-inner')!.style.height).toBe(`${10_001 * 27}px`);
  }, 20_000);

  it('keeps menus and popovers inside the window', () => {
    Object.assign(window, { innerWidth: 1000, innerHeight: 700 });
    expect(contextMenuPlace({ x: 900, y: 650 }, 240, 200)).toEqual({ left: 760, top: 500 });
    expect(contextMenuPlace({ x: 10, y: 20 }, 240, 200)).toEqual({ left: 10, top: 20 });
    expect(popoverPlace({ bottom: 40, left: 900 } as DOMRect, 360)).toEqual({ top: 46, left: 632 });
    expect(popoverPlace({ bottom: 40, left: 0 } as DOMRect, 360)).toEqual({ top: 46, left: 8 });
  });

  it('switches the appearance from its sheet and puts the mode back on cancel', async () => {
    await act(() => sheetStore.open({ kind: 'appearance' }));
    await settle();
    await click(q('.appearance-mode [data-mode="dark"]'));
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(localStorage.getItem('tarnwick.appearanceMode')).toBe('dark');
    await click(buttonByText('Cancelar'));
    expect(settingsStore.get().appearanceMode).toBe('system');
    expect(ipc.calls.filter((c) => c.cmd === 'set_window_theme').map((c) => c.json)).toEqual([
      '{"dark":true}',
      '{"dark":null}',
      '{"dark":null}',
    ]);
    await act(() => sheetStore.open({ kind: 'appearance' }));
    await settle();
    const select = q<HTMLSelectElement>('.appearance-language')!;
    select.value = 'en';
    await act(() => {
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await settle();
    expect(text()).toContain('Appearance');
    expect(ipc.calls.at(-1)!.json).toBe('{"code":"en"}');
    vi.restoreAllMocks();
  });
});

// Texts from repositories, remotes, git, AI replies and the updater are drawn as text: the
// page never hands a string to the HTML parser.
describe('no markup from strings', () => {
  const banned = /\b(innerHTML|outerHTML|insertAdjacentHTML|dangerouslySetInnerHTML|createContextualFragment|DOMParser|document\.write)\b/;
  // Every source file of the page, as text.
  const sources = import.meta.glob(['../**/*.ts', '../**/*.tsx', '!../**/*.test.ts', '!../**/*.test.tsx'], {
    query: '?raw',
    import: 'default',
    eager: true,
  }) as Record<string, string>;
  it('holds in every source file of the page', () => {
    const offenders = Object.entries(sources)
      .filter(([, code]) => banned.test(code))
      .map(([file]) => file);
    expect(offenders).toEqual([]);
    expect(Object.keys(sources).length).toBeGreaterThan(20);
  });
});
