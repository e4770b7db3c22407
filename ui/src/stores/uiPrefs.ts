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

// The local-storage name of every stored preference.
const storedAs = {
  activeTab: 'ui.detailTab',
  diffLayout: 'diffLayout',
  diffWrap: 'diffWrapLines',
  diffContext: 'diffContextLines',
  changesTree: 'ui.changesTree',
  inspectorOpen: 'ui.inspectorOpen',
  inspectorTab: 'ui.inspectorTab',
  railExpanded: 'ui.railExpanded',
} as const satisfies Partial<Record<keyof UiPrefsState, string>>;
type Stored = keyof typeof storedAs;

function oneOf<T extends string>(field: Stored, values: readonly T[], fallback: T): T {
  const v = readText(storedAs[field], '');
  return (values as readonly string[]).includes(v) ? (v as T) : fallback;
}

export const detailTabs: readonly DetailTab[] = ['changes', 'history', 'worktrees', 'tags'];
export const contextChoices: readonly number[] = [3, 10, 20, 1000];

export function readUiPrefs(): UiPrefsState {
  return {
    activeTab: oneOf('activeTab', detailTabs, 'changes'),
    diffLayout: oneOf('diffLayout', ['unified', 'split'] as const, 'unified'),
    diffWrap: readFlag(storedAs.diffWrap, true),
    diffContext: readNumber(storedAs.diffContext, 3),
    changesTree: readFlag(storedAs.changesTree, true),
    inspectorOpen: readFlag(storedAs.inspectorOpen, true),
    inspectorTab: oneOf('inspectorTab', ['ai', 'blame', 'file'] as const, 'ai'),
    railExpanded: readFlag(storedAs.railExpanded, false),
    pendingCommitOid: null,
    pick: null,
  };
}

export function makeUiPrefsStore() {
  const store = createStore<UiPrefsState>(readUiPrefs());
  // A setter that writes the value under the field's storage name, then into the store.
  const saved =
    <K extends Stored>(field: K, write: (name: string, value: UiPrefsState[K]) => void) =>
    (value: UiPrefsState[K]) => {
      write(storedAs[field], value);
      store.set({ [field]: value } as Partial<UiPrefsState>);
    };
  return Object.assign(store, {
    setActiveTab: saved('activeTab', writeText),
    setDiffLayout: saved('diffLayout', writeText),
    setDiffWrap: saved('diffWrap', writeFlag),
    setDiffContext: saved('diffContext', writeNumber),
    setChangesTree: saved('changesTree', writeFlag),
    setInspectorOpen: saved('inspectorOpen', writeFlag),
    setInspectorTab: saved('inspectorTab', writeText),
    setRailExpanded: saved('railExpanded', writeFlag),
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
