// Editors and terminals for the open-with menus: the detected tools, the ones the user added
// or hid, and the default tool of a double click.
import { api } from '../api';
import { openDialog } from '../api/framework';
import { errorText } from '../lib/errors';
import { toastStore } from './feedback';
import type { ExternalTool } from '../api/types';
import { readJson, readText, writeJson, writeText } from './storage';
import { createStore } from './store';

export interface ExternalToolsState {
  tools: ExternalTool[];
  extraPaths: string[];
  hiddenPaths: string[];
  defaultToolPath: string | null;
}

const textList = (v: unknown): string[] =>
  Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];

export function readExternalTools(): ExternalToolsState {
  const def = readText('externalToolDefault', '');
  return {
    tools: [],
    extraPaths: textList(readJson<unknown>('externalToolPaths', [])),
    hiddenPaths: textList(readJson<unknown>('externalToolHiddenPaths', [])),
    defaultToolPath: def === '' ? null : def,
  };
}

export const systemFileManager = (id: string) => id === 'finder' || id === 'explorer';

export function defaultTool(tools: ExternalTool[], defaultPath: string | null): ExternalTool | null {
  return (
    tools.find((t) => defaultPath !== null && t.path === defaultPath) ??
    tools.find((t) => !systemFileManager(t.id)) ??
    null
  );
}

export function makeExternalToolsStore() {
  const store = createStore<ExternalToolsState>(readExternalTools());
  let running: Promise<void> | null = null;

  function reload(): Promise<void> {
    if (running) return running;
    running = (async () => {
      let found: ExternalTool[] = [];
      try {
        found = await api.externalTools(store.s.extraPaths.peek());
      } catch {
        found = [];
      }
      const hidden = store.s.hiddenPaths.peek();
      store.set({ tools: (Array.isArray(found) ? found : []).filter((t) => !hidden.includes(t.path)) });
    })().finally(() => {
      running = null;
    });
    return running;
  }

  function writeLists(extraPaths: string[], hiddenPaths: string[]) {
    writeJson('externalToolPaths', extraPaths);
    writeJson('externalToolHiddenPaths', hiddenPaths);
    store.set({ extraPaths, hiddenPaths });
  }

  async function addTool(path: string) {
    const { extraPaths, hiddenPaths } = store.get();
    writeLists(extraPaths.includes(path) ? extraPaths : [...extraPaths, path], hiddenPaths.filter((p) => p !== path));
    await reload();
  }

  return Object.assign(store, {
    reload,
    addTool,
    async removeTool(path: string) {
      const { extraPaths, hiddenPaths } = store.get();
      writeLists(extraPaths.filter((p) => p !== path), hiddenPaths.includes(path) ? hiddenPaths : [...hiddenPaths, path]);
      await reload();
    },
    async openWith(tool: { path: string; id: string }, path: string) {
      try {
        await api.openPathWith(tool.path, tool.id, path);
      } catch (e) {
        toastStore.error(errorText(e));
      }
    },
    // Any program file may be picked: Linux programs carry no extension to filter on.
    async chooseAndAddTool() {
      const chosen = await openDialog({ directory: false, multiple: false }).catch(() => null);
      if (chosen) await addTool(chosen);
    },
    setDefaultTool(path: string | null) {
      writeText('externalToolDefault', path ?? '');
      store.set({ defaultToolPath: path });
    },
    defaultTool,
  });
}

export const externalToolsStore = makeExternalToolsStore();
