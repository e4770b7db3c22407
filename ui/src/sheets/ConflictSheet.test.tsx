import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import type { ConflictEntryDto } from '../api/types';
import { SheetHost } from '../shell/Sheets';
import { sheetStore, toastStore } from '../stores/feedback';
import { repoStore } from '../stores/repo';
import { commandError, deferred, installIpc, type Deferred, type FakeIpc } from '../test/ipc';
import { mount, pageQueries, resetPageStores, unmount } from '../test/page';
import { refreshRoutes } from '../test/repoBackend';

const A = '/w/a/';
let ipc: FakeIpc;
let root: HTMLElement;
let conflicts: ConflictEntryDto[];
let operation: string;
let reply: Deferred<string>;

const entry = (path: string, fields: Partial<ConflictEntryDto> = {}): ConflictEntryDto => ({
  path,
  base: `${path} base\n`,
  current: `${path} ours\n`,
  incoming: `${path} theirs\n`,
  hasCurrent: true,
  hasIncoming: true,
  isBinary: false,
  ...fields,
});

const page = pageQueries(() => root);
const { settle, q } = page;
// Clicks a button that must be there and enabled.
const click = async (sel: string) => {
  const el = q<HTMLButtonElement>(sel);
  expect(el, sel).toBeTruthy();
  expect(el!.disabled, `${sel} disabled`).toBe(false);
  await page.click(el);
};
const fileButton = (path: string) => [...root.querySelectorAll<HTMLButtonElement>('.cf-file')].find((b) => b.title === path)!;
const calls = (cmd: string) => ipc.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const resolved = (path: string) => {
  conflicts = conflicts.filter((c) => c.path !== path);
  return null;
};
const streamId = () => String(calls('explain_conflict').at(-1)!.streamId);

beforeEach(async () => {
  resetPageStores();
  operation = 'merge';
  conflicts = [
    entry('src/a.txt'),
    entry('img/logo.png', { isBinary: true, base: '', current: '', incoming: '' }),
    entry('gone.txt', { hasIncoming: false, incoming: '' }),
  ];
  ipc = installIpc({
    ...refreshRoutes(),
    conflicts_list: () => conflicts,
    conflict_operation: () => operation,
    external_tools: () => [],
    resolve_conflict_side: (a) => resolved(String(a.path)),
    resolve_conflict: (a) => resolved(String(a.path)),
    resolve_conflict_from_disk: (a) => resolved(String(a.path)),
    continue_conflict: () => null,
    abort_conflict: () => null,
    explain_conflict: () => reply.promise,
    'plugin:clipboard-manager|write_text': () => null,
  });
  reply = deferred<string>();
  await repoStore.open('/w/a');
  root = await mount(<SheetHost />);
  await act(() => sheetStore.open({ kind: 'conflicts' }));
  await settle();
});
afterEach(async () => {
  sheetStore.close();
  await unmount(root);
});

describe('conflict editor', () => {
  it('resolves by side and by an edited result, shows deleted sides and binary files, then continues', async () => {
    expect(q('.sheet-subtitle')!.textContent).toBe('Merge · 3 archivo(s) pendiente(s)');
    expect(q<HTMLTextAreaElement>('.cf-result')!.value).toBe('src/a.txt ours\n');
    expect(q<HTMLButtonElement>('.cf-continue')!.disabled).toBe(true);

    // An edit is dropped when another file is chosen.
    await act(() => {
      const r = q<HTMLTextAreaElement>('.cf-result')!;
      r.value = 'edited\n';
      r.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await act(() => fileButton('gone.txt').click());
    await settle();
    expect(q('.cf-version.incoming .cf-version-text')!.textContent).toBe('[Archivo eliminado]');
    expect(q('.cf-version.base .cf-version-text')!.textContent).toBe('gone.txt base\n');
    await act(() => fileButton('src/a.txt').click());
    await settle();
    expect(q<HTMLTextAreaElement>('.cf-result')!.value).toBe('src/a.txt ours\n');

    await act(() => fileButton('img/logo.png').click());
    await settle();
    expect(q('.cf-result')).toBeNull();
    expect(q('.cf-binary')!.textContent).toContain('Conflicto binario');
    expect(q<HTMLButtonElement>('.cf-suggest')!.disabled).toBe(true);
    expect(q<HTMLButtonElement>('.cf-mark-resolved')!.disabled).toBe(true);
    await click('.cf-use-incoming');
    expect(calls('resolve_conflict_side')).toEqual([{ repo: A, path: 'img/logo.png', incoming: true }]);

    // The refresh dropped the file: the first entry takes its place.
    expect(q('.cf-file.selected')!.getAttribute('title')).toBe('src/a.txt');
    await act(() => {
      const r = q<HTMLTextAreaElement>('.cf-result')!;
      r.value = 'merged by hand\n';
      r.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await click('.cf-mark-resolved');
    expect(calls('resolve_conflict')).toEqual([{ repo: A, path: 'src/a.txt', content: 'merged by hand\n' }]);
    await click('.cf-use-disk');
    expect(calls('resolve_conflict_from_disk')).toEqual([{ repo: A, path: 'gone.txt' }]);

    expect(q('.cf-resolved')!.textContent).toContain('Todos los archivos están resueltos');
    await click('.cf-continue');
    expect(calls('continue_conflict')).toEqual([{ repo: A }]);
    expect(q('.sheet-card')).toBeNull();
  });

  it('shows a failed resolution in the sheet and in its toast, and stays open', async () => {
    ipc.routes.resolve_conflict_side = () => {
      throw commandError('error: unable to write file');
    };
    await click('.cf-use-current');
    expect(q('.cf-operation-error')!.textContent).toContain('La operación no se completó');
    expect(q('.cf-operation-error')!.textContent).toContain('error: unable to write file');
    expect(toastStore.s.toasts.peek().map((x) => x.message)).toContain('error: unable to write file');
    expect(q('.sheet-card')).not.toBeNull();
  });

  it('streams an AI proposal as text and writes it only when the user applies it', async () => {
    await click('.cf-suggest');
    expect(q<HTMLButtonElement>('.cf-suggest')!.disabled).toBe(true);
    await act(() => ipc.emit('ai-chunk', { id: streamId(), text: 'Tomo <img src=x onerror=alert(1)> ambos.\n' }));
    await act(() => ipc.emit('ai-chunk', { id: 'ai-other', text: 'not ours' }));
    expect(q('.cf-ai')!.textContent).toContain('Generando…');
    expect(q('.cf-ai-text')!.textContent).toBe('Tomo <img src=x onerror=alert(1)> ambos.\n');
    expect(q('.cf-ai img')).toBeNull();

    const full = 'Tomo <img src=x onerror=alert(1)> ambos.\n````tarnwick-resolution\nours\ntheirs\n````\n';
    await act(() => reply.resolve(full));
    await settle();
    expect(q('.cf-ai-code')!.textContent).toBe('ours\ntheirs\n');
    expect(q('.cf-ai-hint')!.textContent).toContain('src/a.txt');
    expect(calls('resolve_conflict')).toEqual([]);

    await click('.cf-ai-edit');
    expect(q<HTMLTextAreaElement>('.cf-result')!.value).toBe('ours\ntheirs\n');
    await click('.cf-ai-copy');
    expect(calls('plugin:clipboard-manager|write_text')).toEqual([{ text: 'ours\ntheirs\n' }]);
    await click('.cf-ai-apply');
    expect(calls('resolve_conflict')).toEqual([{ repo: A, path: 'src/a.txt', content: 'ours\ntheirs\n' }]);
  });

  it('offers nothing to apply for a reply without one clean block, and drops a closed request', async () => {
    await click('.cf-suggest');
    await act(() => reply.resolve('```\n<<<<<<< HEAD\nours\n=======\ntheirs\n>>>>>>> b\n```\n'));
    await settle();
    expect(q('.cf-ai-status')!.textContent).toContain('La IA no devolvió una resolución completa');
    expect(q('.cf-ai-apply')).toBeNull();

    reply = deferred<string>();
    await click('.cf-suggest');
    await click('.cf-ai-close');
    await act(() => reply.resolve('```tarnwick-resolution\nlate\n```\n'));
    await settle();
    expect(q('.cf-ai')).toBeNull();

    reply = deferred<string>();
    await click('.cf-suggest');
    await act(() => ipc.emit('ai-chunk', { id: streamId(), text: 'partial' }));
    await act(() => reply.reject(commandError('No hay un proveedor de IA activo')));
    await settle();
    expect(q('.cf-ai-error')!.textContent).toBe('No hay un proveedor de IA activo');
    expect(q('.cf-ai-text')!.textContent).toBe('partial');
    expect(q('.cf-ai-apply')).toBeNull();

    // Refused before any text came: the error alone, no empty box under it.
    reply = deferred<string>();
    await click('.cf-suggest');
    expect(q('.cf-ai-text')).toBeNull();
    await act(() => reply.reject(commandError('No hay un proveedor de IA activo')));
    await settle();
    expect(q('.cf-ai-error')!.textContent).toBe('No hay un proveedor de IA activo');
    expect(q('.cf-ai-text')).toBeNull();
  });

  it('asks before aborting; Escape closes only the question; the abort closes the sheet', async () => {
    operation = 'rebase';
    await act(() => repoStore.refresh(A, 'full'));
    await settle();
    await click('.cf-abort');
    expect(q('.cf-confirm-title')!.textContent).toBe('¿Abortar Rebase?');
    expect(document.activeElement).toBe(q('.cf-confirm-cancel'));
    await act(() => {
      q('.cf-confirm')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    });
    await settle();
    expect(q('.cf-confirm')).toBeNull();
    expect(q('.sheet-card')).not.toBeNull();

    await click('.cf-abort');
    await click('.cf-confirm-abort');
    expect(calls('abort_conflict')).toEqual([{ repo: A }]);
    expect(q('.sheet-card')).toBeNull();
  });
});
