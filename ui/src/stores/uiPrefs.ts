// View preferences: the side rail, the diff layout and the inspector.
import { readFlag, readNumber, readText, writeFlag, writeNumber, writeText } from './storage';
import { createStore } from './store';

export type DetailTab = 'changes' | 'history' | 'worktrees' | 'tags';
export type InspectorTab = 'ai' | 'blame' | 'file';
export interface Pick {
  oids: string[];
  drag: boolean;
}

export interface UiPrefsState {
  activeTab: DetailTab;
  diffLayout: 'unified' | 'split';
  diffWrap: boolean;
  diffContext: number;
  changesTree: boolean;
  inspectorOpen: boolean;
  inspectorTab: InspectorTab;
  railExpanded: boolean;
  pendingCommitOid: string | null;
  pick: Pick | null;
}

function oneOf<T extends string>(name: string, values: readonly T[], fallback: T): T {
  const v = readText(name, '');
  return (values as readonly string[]).includes(v) ? (v as T) : fallback;
}

export const detailTabs: readonly DetailTab[] = ['changes', 'history', 'worktrees', 'tags'];
export const contextChoices: readonly number[] = [3, 10, 20, 1000];

export function readUiPrefs(): UiPrefsState {
  return {
    activeTab: oneOf('ui.detailTab', detailTabs, 'changes'),
    diffLayout: oneOf('diffLayout', ['unified', 'split'] as const, 'unified'),
    diffWrap: readFlag('diffWrapLines', true),
    diffContext: readNumber('diffContextLines', 3),
    changesTree: readFlag('ui.changesTree', true),
    inspectorOpen: readFlag('ui.inspectorOpen', true),
    inspectorTab: oneOf('ui.inspectorTab', ['ai', 'blame', 'file'] as const, 'ai'),
    railExpanded: readFlag('ui.railExpanded', false),
    pendingCommitOid: null,
    pick: null,
  };
}

export function makeUiPrefsStore() {
  const store = createStore<UiPrefsState>(readUiPrefs());
  return Object.assign(store, {
    setActiveTab(tab: DetailTab) {
      writeText('ui.detailTab', tab);
      store.set({ activeTab: tab });
    },
    setDiffLayout(layout: 'unified' | 'split') {
      writeText('diffLayout', layout);
      store.set({ diffLayout: layout });
    },
    setDiffWrap(wrap: boolean) {
      writeFlag('diffWrapLines', wrap);
      store.set({ diffWrap: wrap });
    },
    setDiffContext(lines: number) {
      writeNumber('diffContextLines', lines);
      store.set({ diffContext: lines });
    },
    setChangesTree(tree: boolean) {
      writeFlag('ui.changesTree', tree);
      store.set({ changesTree: tree });
    },
    setInspectorOpen(open: boolean) {
      writeFlag('ui.inspectorOpen', open);
      store.set({ inspectorOpen: open });
    },
    setInspectorTab(tab: InspectorTab) {
      writeText('ui.inspectorTab', tab);
      store.set({ inspectorTab: tab });
    },
    setRailExpanded(expanded: boolean) {
      writeFlag('ui.railExpanded', expanded);
      store.set({ railExpanded: expanded });
    },
    setPendingCommitOid(oid: string | null) {
      store.set({ pendingCommitOid: oid });
    },
    setPick(pick: Pick | null) {
      store.set({ pick });
    },
  });
}

export const uiPrefsStore = makeUiPrefsStore();

// A stored splitter position, used only strictly between 0.05 and 0.95.
export function readSplit(name: string, fallback: number): number {
  const v = readNumber(name, fallback);
  return v > 0.05 && v < 0.95 ? v : fallback;
}

export const writeSplit = (name: string, fraction: number) => writeNumber(name, fraction);
