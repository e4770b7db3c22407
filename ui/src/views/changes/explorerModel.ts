// The explorer's pure side: one entry per changed path with its staging state, the folder
// tree with compressed chains, the visible rows and the counts.
import type { StatusEntryDto } from '../../api/types';
import { dirName, fileName, lastSeparator } from '../../lib/paths';
import { finish, sortSteps, type Steps } from '../../lib/slices';

export type StagedState = 'yes' | 'no' | 'partial';

// One changed path. Its name and folder are read from the path when asked (the rows drawn
// ask), not kept: a status of 100,000 files held two more strings per file. An entry is also
// its file's node in the tree and the flat list (kind 'file', its entry itself), which then
// hold no second object per file.
export class ExplorerEntry {
  constructor(
    readonly path: string,
    public status: string,
    public staged: StagedState,
  ) {}
  get name(): string {
    return fileName(this.path);
  }
  get dir(): string {
    return dirName(this.path);
  }
  get kind(): 'file' {
    return 'file';
  }
  get entry(): ExplorerEntry {
    return this;
  }
}

export type TreeNode =
  | { kind: 'folder'; name: string; path: string; children: TreeNode[] }
  | { kind: 'file'; entry: ExplorerEntry };

export interface VisibleRow {
  node: TreeNode;
  depth: number;
}

// A row's key, made only for the rows drawn (a list may hold 100,000 of them).
export const rowKey = (row: VisibleRow): string => (row.node.kind === 'folder' ? `d:${row.node.path}` : `f:${row.node.entry.path}`);

const collator = new Intl.Collator(undefined, { sensitivity: 'variant', numeric: false });
const compare = (a: string, b: string) => collator.compare(a, b);

// Items between two chances to yield in the loops below.
const stride = 511;

export const buildEntries = (changes: readonly StatusEntryDto[]): ExplorerEntry[] => finish(entrySteps(changes));

function* entrySteps(changes: readonly StatusEntryDto[]): Steps<ExplorerEntry[]> {
  // Sorted first, so the two records of a path listed staged and unstaged meet (a stable sort
  // keeps them in the order they came); two different paths the collator holds equal could
  // part them, and then a map joins each path's records instead. A list already in order
  // (git's often is) costs one comparison per record.
  let sorted = changes;
  let ties = yield* hasTies(changes);
  if (ties === null) {
    sorted = yield* sortSteps([...changes], (a, b) => compare(a.path, b.path));
    ties = yield* hasTies(sorted);
  }
  if (ties) return yield* joinedByMap(changes);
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
    if ((entries.push(last) & stride) === 0) yield;
  }
  return entries;
}

// Of a list in path order: whether two neighbours are different paths the collator holds
// equal; null when the list is not in order.
function* hasTies(changes: readonly StatusEntryDto[]): Steps<boolean | null> {
  let ties = false;
  for (let i = 1; i < changes.length; i++) {
    const order = compare(changes[i - 1].path, changes[i].path);
    if (order > 0) return null;
    if (order === 0 && changes[i - 1].path !== changes[i].path) ties = true;
    if ((i & stride) === 0) yield;
  }
  return ties;
}

const entryOf = (c: StatusEntryDto): ExplorerEntry => new ExplorerEntry(c.path, c.status, c.isStaged ? 'yes' : 'no');

function* joinedByMap(changes: readonly StatusEntryDto[]): Steps<ExplorerEntry[]> {
  const byPath = new Map<string, { entry: ExplorerEntry; firstStaged: boolean }>();
  for (const c of changes) {
    const seen = byPath.get(c.path);
    if (!seen) byPath.set(c.path, { entry: entryOf(c), firstStaged: c.isStaged });
    else if (c.isStaged !== seen.firstStaged) {
      seen.entry.staged = 'partial';
      if (!c.isStaged) seen.entry.status = c.status;
    }
    if ((byPath.size & stride) === 0) yield;
  }
  return yield* sortSteps(
    [...byPath.values()].map((v) => v.entry),
    (a, b) => compare(a.path, b.path),
  );
}

const nodeName = (n: TreeNode) => (n.kind === 'folder' ? n.name : n.entry.name);

const levelOrder = (a: TreeNode, b: TreeNode) => (a.kind !== b.kind ? (a.kind === 'folder' ? -1 : 1) : compare(nodeName(a), nodeName(b)));

// One folder's children in place: folders first, then files, each by name. Built from entries
// in path order, each kind is usually in name order already, so the two are only set one after
// the other (as a stable sort would leave them), one comparison per child; else sorted.
function* sortLevel(nodes: TreeNode[]): Steps<TreeNode[]> {
  const folders: TreeNode[] = [];
  const files: TreeNode[] = [];
  for (const n of nodes) (n.kind === 'folder' ? folders : files).push(n);
  if (!(yield* inOrder(folders)) || !(yield* inOrder(files))) return yield* sortSteps(nodes, levelOrder);
  let k = 0;
  for (const n of folders) nodes[k++] = n;
  for (const n of files) nodes[k++] = n;
  return nodes;
}

function* inOrder(nodes: readonly TreeNode[]): Steps<boolean> {
  for (let i = 1; i < nodes.length; i++) {
    if (compare(nodeName(nodes[i - 1]), nodeName(nodes[i])) > 0) return false;
    if ((i & stride) === 0) yield;
  }
  return true;
}

// A folder whose only child is a folder becomes one folder "a/b", repeatedly.
function* compress(nodes: TreeNode[]): Steps<TreeNode[]> {
  const out: TreeNode[] = [];
  for (const n of nodes) {
    if (n.kind !== 'folder') {
      out.push(n);
      continue;
    }
    let folder = n;
    while (folder.children.length === 1 && folder.children[0].kind === 'folder') {
      const only = folder.children[0];
      folder = { kind: 'folder', name: `${folder.name}/${only.name}`, path: only.path, children: only.children };
    }
    yield* sortLevel(folder.children);
    out.push({ ...folder, children: yield* compress(folder.children) });
  }
  return out;
}

export const buildTree = (entries: readonly ExplorerEntry[]): TreeNode[] => finish(treeSteps(entries));

function* treeSteps(entries: readonly ExplorerEntry[]): Steps<TreeNode[]> {
  type Folder = TreeNode & { kind: 'folder' };
  const top: TreeNode[] = [];
  // Every folder by its path; files of one folder usually come one after another.
  const folders = new Map<string, Folder>();
  let lastDir: string | null = null;
  let lastChildren = top;
  for (let i = 0; i < entries.length; i++) {
    const entry = entries[i];
    // The folder's text is made only where it changes.
    const cut = lastSeparator(entry.path);
    const sameDir = lastDir !== null && (cut < 0 ? lastDir === '' : cut === lastDir.length && entry.path.startsWith(lastDir));
    if (!sameDir) {
      const dir = cut < 0 ? '' : entry.path.slice(0, cut);
      lastDir = dir;
      lastChildren = top;
      let path = '';
      for (const segment of dir === '' ? [] : dir.split(/[\\/]/)) {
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
    lastChildren.push(entry);
    if ((i & stride) === 0) yield;
  }
  yield* sortLevel(top);
  return yield* compress(top);
}

// Every file entry below a folder node, in tree order.
export function entriesUnder(node: TreeNode): ExplorerEntry[] {
  if (node.kind === 'file') return [node.entry];
  return node.children.flatMap(entriesUnder);
}

export type FolderStates = Map<string, { stage: boolean; unstage: boolean }>;

// Per folder path: whether some file below it can be staged, and whether some can be
// unstaged; one walk of the tree.
export const folderStates = (tree: readonly TreeNode[]): FolderStates => finish(folderStateSteps(tree));

function* folderStateSteps(tree: readonly TreeNode[]): Steps<FolderStates> {
  const states: FolderStates = new Map();
  let files = 0;
  function* walk(folder: TreeNode & { kind: 'folder' }): Steps<{ stage: boolean; unstage: boolean }> {
    const state = { stage: false, unstage: false };
    for (const child of folder.children) {
      const c = child.kind === 'folder' ? yield* walk(child) : { stage: child.entry.staged !== 'yes', unstage: child.entry.staged !== 'no' };
      state.stage ||= c.stage;
      state.unstage ||= c.unstage;
      if ((++files & stride) === 0) yield;
    }
    states.set(folder.path, state);
    return state;
  }
  for (const node of tree) if (node.kind === 'folder') yield* walk(node);
  return states;
}

// Every row of a tree with all its folders open; ends[i] is the index after row i and the
// rows below it, so a collapsed folder skips them at once.
export interface TreeRows {
  rows: VisibleRow[];
  ends: number[];
}

function* treeRowSteps(tree: readonly TreeNode[]): Steps<TreeRows> {
  const rows: VisibleRow[] = [];
  const ends: number[] = [];
  function* walk(nodes: readonly TreeNode[], depth: number): Steps<void> {
    for (const node of nodes) {
      const at = rows.length;
      if (node.kind === 'folder') {
        rows.push({ node, depth });
        ends.push(at + 1);
        yield* walk(node.children, depth + 1);
        ends[at] = rows.length;
      } else {
        rows.push({ node, depth });
        ends.push(at + 1);
        if ((at & stride) === 0) yield;
      }
    }
  }
  yield* walk(tree, 0);
  return { rows, ends };
}

// The rows shown with some folders collapsed: the same list when none is.
export function shownRows(all: TreeRows, collapsed: ReadonlySet<string>): VisibleRow[] {
  if (collapsed.size === 0) return all.rows;
  const rows: VisibleRow[] = [];
  for (let i = 0; i < all.rows.length; ) {
    const row = all.rows[i];
    rows.push(row);
    i = row.node.kind === 'folder' && collapsed.has(row.node.path) ? all.ends[i] : i + 1;
  }
  return rows;
}

export const visibleRows = (tree: readonly TreeNode[], collapsed: ReadonlySet<string>): VisibleRow[] =>
  shownRows(finish(treeRowSteps(tree)), collapsed);

export const flatRows = (entries: readonly ExplorerEntry[]): VisibleRow[] => finish(flatRowSteps(entries));

function* flatRowSteps(entries: readonly ExplorerEntry[]): Steps<VisibleRow[]> {
  const rows: VisibleRow[] = [];
  for (const entry of entries) if ((rows.push({ node: entry, depth: 0 }) & stride) === 0) yield;
  return rows;
}

export function explorerCounts(entries: readonly ExplorerEntry[]): { staged: number; unstaged: number } {
  let staged = 0;
  let unstaged = 0;
  for (const e of entries) {
    if (e.staged !== 'no') staged++;
    if (e.staged !== 'yes') unstaged++;
  }
  return { staged, unstaged };
}

// Everything the explorer shows of one status, as a tree or as a flat list; the form not
// asked for is built when first asked, and kept while the status stays the same.
export interface ExplorerModel {
  changes: readonly StatusEntryDto[];
  entries: ExplorerEntry[];
  counts: { staged: number; unstaged: number };
  asTree: boolean;
  tree: { nodes: TreeNode[]; rows: TreeRows; folders: FolderStates } | null;
  flat: VisibleRow[] | null;
}

export function* explorerModelSteps(changes: readonly StatusEntryDto[], asTree: boolean, previous?: ExplorerModel): Steps<ExplorerModel> {
  const same = previous?.changes === changes ? previous : undefined;
  const entries = same ? same.entries : yield* entrySteps(changes);
  let tree = same?.tree ?? null;
  let flat = same?.flat ?? null;
  if (asTree && tree === null) {
    const nodes = yield* treeSteps(entries);
    tree = { nodes, rows: yield* treeRowSteps(nodes), folders: yield* folderStateSteps(nodes) };
  }
  if (!asTree && flat === null) flat = yield* flatRowSteps(entries);
  return { changes, entries, counts: same ? same.counts : explorerCounts(entries), asTree, tree, flat };
}

export const modelRows = (model: ExplorerModel, collapsed: ReadonlySet<string>): VisibleRow[] =>
  model.asTree && model.tree ? shownRows(model.tree.rows, collapsed) : (model.flat ?? []);

// The status the explorer shows for a path: its working-tree side's when it has one.
export function changeStatus(changes: readonly StatusEntryDto[], path: string): string | null {
  let status: string | null = null;
  for (const c of changes) {
    if (c.path !== path) continue;
    if (!c.isStaged) return c.status;
    status ??= c.status;
  }
  return status;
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
