// The explorer's pure side: one entry per changed path with its staging state, the folder
// tree with compressed chains, the visible rows and the counts.
import type { StatusEntryDto } from '../../api/types';
import { dirName, fileName } from '../../lib/paths';

export type StagedState = 'yes' | 'no' | 'partial';

export interface ExplorerEntry {
  path: string;
  name: string;
  dir: string;
  status: string;
  staged: StagedState;
}

export type TreeNode =
  | { kind: 'folder'; name: string; path: string; children: TreeNode[] }
  | { kind: 'file'; entry: ExplorerEntry };

export interface VisibleRow {
  key: string;
  node: TreeNode;
  depth: number;
}

const collator = new Intl.Collator(undefined, { sensitivity: 'variant', numeric: false });
const compare = (a: string, b: string) => collator.compare(a, b);

export function buildEntries(changes: readonly StatusEntryDto[]): ExplorerEntry[] {
  // Sorted first, so the two records of a path listed staged and unstaged meet (a stable sort
  // keeps them in the order they came); two different paths the collator holds equal could
  // part them, and then a map joins each path's records instead.
  let ties = false;
  const byPath = (a: StatusEntryDto, b: StatusEntryDto) => {
    const order = compare(a.path, b.path);
    if (order === 0 && a.path !== b.path) ties = true;
    return order;
  };
  // A list already in order (git's often is) costs one comparison per record.
  let ordered = true;
  for (let i = 1; i < changes.length && ordered; i++) ordered = byPath(changes[i - 1], changes[i]) <= 0;
  const sorted = ordered ? changes : [...changes].sort(byPath);
  if (ties) return joinedByMap(changes);
  const entries: ExplorerEntry[] = [];
  let last: ExplorerEntry | null = null;
  let firstStaged = false;
  for (const c of sorted) {
    if (last !== null && last.path === c.path) {
      if (c.isStaged !== firstStaged) {
        last.staged = 'partial';
        if (!c.isStaged) last.status = c.status;
      }
      continue;
    }
    last = entryOf(c);
    firstStaged = c.isStaged;
    entries.push(last);
  }
  return entries;
}

const entryOf = (c: StatusEntryDto): ExplorerEntry => ({
  path: c.path,
  name: fileName(c.path),
  dir: dirName(c.path),
  status: c.status,
  staged: c.isStaged ? 'yes' : 'no',
});

function joinedByMap(changes: readonly StatusEntryDto[]): ExplorerEntry[] {
  const byPath = new Map<string, { entry: ExplorerEntry; firstStaged: boolean }>();
  for (const c of changes) {
    const seen = byPath.get(c.path);
    if (!seen) byPath.set(c.path, { entry: entryOf(c), firstStaged: c.isStaged });
    else if (c.isStaged !== seen.firstStaged) {
      seen.entry.staged = 'partial';
      if (!c.isStaged) seen.entry.status = c.status;
    }
  }
  return [...byPath.values()].map((v) => v.entry).sort((a, b) => compare(a.path, b.path));
}

const nodeName = (n: TreeNode) => (n.kind === 'folder' ? n.name : n.entry.name);

function sortLevel(nodes: TreeNode[]): void {
  nodes.sort((a, b) => (a.kind !== b.kind ? (a.kind === 'folder' ? -1 : 1) : compare(nodeName(a), nodeName(b))));
}

// A folder whose only child is a folder becomes one folder "a/b", repeatedly.
function compress(nodes: TreeNode[]): TreeNode[] {
  return nodes.map((n) => {
    if (n.kind !== 'folder') return n;
    let folder = n;
    while (folder.children.length === 1 && folder.children[0].kind === 'folder') {
      const only = folder.children[0];
      folder = { kind: 'folder', name: `${folder.name}/${only.name}`, path: only.path, children: only.children };
    }
    sortLevel(folder.children);
    return { ...folder, children: compress(folder.children) };
  });
}

export function buildTree(entries: readonly ExplorerEntry[]): TreeNode[] {
  type Folder = TreeNode & { kind: 'folder' };
  const top: TreeNode[] = [];
  // Every folder by its path; files of one folder usually come one after another.
  const folders = new Map<string, Folder>();
  let lastDir: string | null = null;
  let lastChildren = top;
  for (const entry of entries) {
    if (entry.dir !== lastDir) {
      lastDir = entry.dir;
      lastChildren = top;
      let path = '';
      for (const segment of entry.dir === '' ? [] : entry.dir.split(/[\\/]/)) {
        path = path ? `${path}/${segment}` : segment;
        let folder = folders.get(path);
        if (!folder) {
          folder = { kind: 'folder', name: segment, path, children: [] };
          folders.set(path, folder);
          lastChildren.push(folder);
        }
        lastChildren = folder.children;
      }
    }
    lastChildren.push({ kind: 'file', entry });
  }
  sortLevel(top);
  return compress(top);
}

// Every file entry below a folder node, in tree order.
export function entriesUnder(node: TreeNode): ExplorerEntry[] {
  if (node.kind === 'file') return [node.entry];
  return node.children.flatMap(entriesUnder);
}

// Per folder path: whether some file below it can be staged, and whether some can be
// unstaged; one walk of the tree.
export function folderStates(tree: readonly TreeNode[]): Map<string, { stage: boolean; unstage: boolean }> {
  const states = new Map<string, { stage: boolean; unstage: boolean }>();
  const walk = (node: TreeNode): { stage: boolean; unstage: boolean } => {
    if (node.kind === 'file') return { stage: node.entry.staged !== 'yes', unstage: node.entry.staged !== 'no' };
    const state = { stage: false, unstage: false };
    for (const child of node.children) {
      const c = walk(child);
      state.stage ||= c.stage;
      state.unstage ||= c.unstage;
    }
    states.set(node.path, state);
    return state;
  };
  tree.forEach(walk);
  return states;
}

export function visibleRows(tree: readonly TreeNode[], collapsed: ReadonlySet<string>): VisibleRow[] {
  const rows: VisibleRow[] = [];
  const walk = (nodes: readonly TreeNode[], depth: number) => {
    for (const node of nodes) {
      if (node.kind === 'folder') {
        rows.push({ key: `d:${node.path}`, node, depth });
        if (!collapsed.has(node.path)) walk(node.children, depth + 1);
      } else rows.push({ key: `f:${node.entry.path}`, node, depth });
    }
  };
  walk(tree, 0);
  return rows;
}

export const flatRows = (entries: readonly ExplorerEntry[]): VisibleRow[] =>
  entries.map((entry) => ({ key: `f:${entry.path}`, node: { kind: 'file', entry }, depth: 0 }));

export function explorerCounts(entries: readonly ExplorerEntry[]): { staged: number; unstaged: number } {
  let staged = 0;
  let unstaged = 0;
  for (const e of entries) {
    if (e.staged !== 'no') staged++;
    if (e.staged !== 'yes') unstaged++;
  }
  return { staged, unstaged };
}

export interface Selection {
  path: string;
  staged: boolean;
}

// After a refresh: the same pair stays, a path now only on the other side moves there, a
// path gone clears the selection.
export function keepSelection(selection: Selection | null, changes: readonly StatusEntryDto[]): Selection | null {
  if (!selection) return null;
  let other = false;
  for (const c of changes) {
    if (c.path !== selection.path) continue;
    if (c.isStaged === selection.staged) return selection;
    other = true;
  }
  return other ? { path: selection.path, staged: !selection.staged } : null;
}
