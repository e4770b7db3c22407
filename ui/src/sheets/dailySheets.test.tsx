import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act } from 'preact/test-utils';
import { sheetStore, toastStore } from '../stores/feedback';
import { repoStore } from '../stores/repo';
import { SheetHost } from '../shell/Sheets';
import { repoRoutes } from '../test/backend';
import { commandError, installIpc, type FakeIpc } from '../test/ipc';
import { mount, pageQueries, resetPageStores, unmount } from '../test/page';
import { giveElementsSizeInFile } from '../test/sizes';

const A = '/w/repo/';
let ipc: FakeIpc;
let root: HTMLElement;

const { settle, q, byText, click } = pageQueries(() => root, 40);
const calls = (cmd: string) => ipc.calls.filter((c) => c.cmd === cmd).map((c) => c.json);
const type = async (sel: string, value: string) => {
  const el = q<HTMLInputElement>(sel)!;
  await act(() => {
    el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
};

giveElementsSizeInFile(1200, 800);
beforeEach(async () => {
  resetPageStores();
  ipc = installIpc(
    repoRoutes(A, {
      get_status: () => [
        { path: 'a.txt', status: 'modified', isStaged: true },
        { path: 'a.txt', status: 'modified', isStaged: false },
        { path: 'b.txt', status: 'added', isStaged: false },
      ],
      get_branches: () => [
        { name: 'main', isCurrent: true, hasRemote: false },
        { name: 'topic', isCurrent: false, hasRemote: false },
      ],
      get_log: () => [{ oid: 'abcdef0123', shortOid: 'abcdef0', author: '', email: '', message: '', date: 0, parents: [] }],
      rename_branch: () => null,
      create_tag: () => null,
      discard: () => null,
      checkout_branch: () => null,
      create_branch: () => null,
      stash_save: () => null,
      'plugin:dialog|open': () => '/w/parent',
    }),
  );
  await act(async () => {
    await repoStore.open('/w/repo');
  });
  root = await mount(<SheetHost />);
});
afterEach(() => unmount(root));

describe('daily sheets', () => {
  it('renames only to a new free name, trimmed', async () => {
    await act(() => sheetStore.open({ kind: 'renameBranch', branch: 'topic' }));
    const save = () => byText('Guardar')!;
    // It opens on the branch's own name: nothing to save, and no other branch has it.
    expect(q<HTMLInputElement>('.rename-field')!.value).toBe('topic');
    expect(save().disabled).toBe(true);
    expect(q('.field-error')).toBeNull();
    for (const [name, taken] of [['main', true], ['   ', false], ['topic ', false]] as const) {
      await type('.rename-field', name);
      expect(save().disabled).toBe(true);
      expect(q('.field-error')?.textContent ?? null).toBe(taken ? 'Ya existe una rama con ese nombre.' : null);
    }
    await type('.rename-field', '  feature/x ');
    expect(q('.field-error')).toBeNull();
    await click(save());
    expect(calls('rename_branch')).toEqual([`{"repo":"${A}","old":"topic","new":"feature/x"}`]);
    expect(toastStore.get().toasts.at(-1)!.message).toBe("Rama renombrada a 'feature/x'");
  });

  const tags: [string, boolean, string, string][] = [
    ['annotated with an empty message', true, '', '""'],
    ['lightweight though a message was typed', false, 'notes', 'null'],
  ];
  it.each(tags)('creates a tag on HEAD: %s', async (_n, annotated, message, sent) => {
    await act(() => sheetStore.open({ kind: 'createTag', oid: null }));
    await settle();
    expect(root.textContent).toContain('Se creará sobre el commit abcdef0');
    await type('.tag-name-field', ' v1.0 ');
    if (!annotated) await click(q('.tag-annotated'));
    expect(q<HTMLTextAreaElement>('.tag-message')!.disabled).toBe(!annotated);
    await type('.tag-message', message);
    await click(byText('Crear tag'));
    expect(calls('create_tag')).toEqual([`{"repo":"${A}","name":"v1.0","oid":"abcdef0123","message":${sent}}`]);
  });

  // A refusal leaves the sheet open on what was typed, the refusal's notice at its foot; the
  // mended name then makes the tag and closes it. The rename sheet does the same.
  it('keeps what was typed when a tag or a rename is refused', async () => {
    const refusal = 'Git no acepta «mala..rama» como nombre de tag';
    ipc.routes.create_tag = () => {
      throw commandError(refusal);
    };
    await act(() => sheetStore.open({ kind: 'createTag', oid: null }));
    await settle();
    await type('.tag-name-field', 'mala..rama');
    await type('.tag-message', 'Versión');
    await click(byText('Crear tag'));
    await settle();
    expect(sheetStore.get().sheet?.kind).toBe('createTag');
    expect(q<HTMLInputElement>('.tag-name-field')!.value).toBe('mala..rama');
    expect(q<HTMLTextAreaElement>('.tag-message')!.value).toBe('Versión');
    expect(q('.sheet-notices .toast.error .toast-message')!.textContent).toBe(refusal);
    ipc.routes.create_tag = () => null;
    await type('.tag-name-field', 'buena');
    await click(byText('Crear tag'));
    await settle();
    expect(calls('create_tag').at(-1)).toBe(`{"repo":"${A}","name":"buena","oid":"abcdef0123","message":"Versión"}`);
    expect(sheetStore.get().sheet).toBeNull();

    ipc.routes.rename_branch = () => {
      throw commandError('Git no acepta «mala rama..» como nombre de rama');
    };
    await act(() => sheetStore.open({ kind: 'renameBranch', branch: 'topic' }));
    await type('.rename-field', 'mala rama..');
    await click(byText('Guardar'));
    await settle();
    expect(sheetStore.get().sheet?.kind).toBe('renameBranch');
    expect(q<HTMLInputElement>('.rename-field')!.value).toBe('mala rama..');
  });

  it('keeps the tag button off in a repository without commits', async () => {
    ipc.routes.get_log = () => [];
    await act(() => sheetStore.open({ kind: 'createTag', oid: null }));
    await settle();
    await type('.tag-name-field', 'v1');
    expect(byText('Crear tag')!.disabled).toBe(true);
    expect(q('.sheet-subtitle')).toBeNull();
  });

  it('stores an HTTPS login as typed and retries; stays open when refused', async () => {
    let retried = 0;
    ipc.routes.store_remote_credentials = () => {
      throw commandError('Las credenciales contienen caracteres no válidos');
    };
    await act(() => sheetStore.openAuth({ remoteName: 'origin', remoteUrl: 'https://example.com/r.git', retry: () => retried++ }));
    await type('.auth-user', '  me ');
    await type('.auth-secret', ' p@ss ');
    await click(byText('Guardar y reintentar'));
    expect(sheetStore.get().sheet?.kind).toBe('auth');
    expect(toastStore.get().toasts.at(-1)!.message).toBe('Las credenciales contienen caracteres no válidos');
    ipc.routes.store_remote_credentials = () => null;
    await click(byText('Guardar y reintentar'));
    expect(calls('store_remote_credentials').at(-1)).toBe(`{"repo":"${A}","remote":"origin","username":"me","password":" p@ss "}`);
    expect(sheetStore.get().sheet).toBeNull();
    expect(retried).toBe(1);
  });

  it('shows the ssh road for an scp-like remote', async () => {
    await act(() => sheetStore.openAuth({ remoteName: 'origin', remoteUrl: 'git@example.com:o/r.git', retry: () => undefined }));
    expect(q('.code-box')!.textContent).toBe('ssh-add <ruta-de-tu-clave>');
    expect(q('.auth-secret')).toBeNull();
  });

  it('discards each changed path once before switching', async () => {
    await act(() => sheetStore.open({ kind: 'branchSwitch', payload: { branch: 'topic', kind: 'conflict' } }));
    await click(byText('Descartar y cambiar'));
    expect(calls('discard')).toEqual([`{"repo":"${A}","paths":["a.txt","b.txt"]}`]);
    expect(ipc.commands().filter((c) => c === 'discard' || c === 'checkout_branch')).toEqual(['discard', 'checkout_branch']);
    await act(() => sheetStore.open({ kind: 'branchSwitch', payload: { branch: 'new', kind: 'switch', create: true } }));
    await click(byText('Dejar aquí'));
    expect(calls('stash_save')).toEqual([`{"repo":"${A}","message":"Tarnwick: before switching to new"}`]);
    expect(calls('create_branch')).toEqual([`{"repo":"${A}","name":"new","checkout":true}`]);
  });

  it('switches after discarding what it can name, and says how many files it left', async () => {
    ipc.routes.get_status = () => [
      { path: 'a.txt', status: 'modified', isStaged: false },
      { path: '', status: 'modified', isStaged: false },
    ];
    await act(() => repoStore.refresh(A, 'working'));
    await act(() => sheetStore.open({ kind: 'branchSwitch', payload: { branch: 'topic', kind: 'conflict' } }));
    await click(byText('Descartar y cambiar'));
    expect(calls('discard')).toEqual([`{"repo":"${A}","paths":["a.txt"]}`]);
    expect(calls('checkout_branch')).toHaveLength(1);
    expect(toastStore.get().toasts.map((t) => t.message)).toContain('Quedan 1 archivo(s) sin descartar: su nombre no es UTF-8 válido');
  });

  const clones: [string, string | null][] = [
    ['https://example.com/team/app.git', '/w/parent/app'],
    ['https://example.com/..', null],
    ['C:\\x\\..', null],
  ];
  it.each(clones)('clones %s into %s', async (url, target) => {
    ipc.routes.clone_repository = (a) => `${a.path}/`;
    ipc.routes.open_repository = (a) => a.path;
    await act(() => sheetStore.openClone());
    await type('.clone-url', url);
    await click(byText('Elegir carpeta y clonar'));
    await settle();
    if (target === null) {
      expect(calls('clone_repository')).toEqual([]);
      expect(sheetStore.get().sheet?.kind).toBe('clone');
      expect(toastStore.get().toasts.at(-1)!.state).toBe('error');
    } else {
      expect(calls('clone_repository')).toEqual([JSON.stringify({ url, path: target })]);
      expect(repoStore.get().activePath).toBe(`${target}/`);
    }
  });
});
