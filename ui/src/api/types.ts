// The JSON records the back end answers, as the page reads them.

export type FileStatus = 'added' | 'modified' | 'deleted' | 'renamed' | 'other';

export interface StatusEntryDto {
  path: string;
  status: FileStatus;
  isStaged: boolean;
}

export interface ChangedFileDto {
  path: string;
  status: string;
  additions: number;
  deletions: number;
}

export interface DiffLineDto {
  kind: 'context' | 'add' | 'del';
  content: string;
  oldLineno: number | null;
  newLineno: number | null;
}
export interface DiffHunkDto {
  header: string;
  lines: DiffLineDto[];
}
export interface FileDiffDto {
  path: string;
  isBinary: boolean;
  isTruncated: boolean;
  hunks: DiffHunkDto[];
}

export interface CommitInfo {
  oid: string;
  shortOid: string;
  author: string;
  email: string;
  message: string;
  time: number;
  isMerge: boolean;
}

// One commit of a blame; the lines not committed have one with an empty oid and texts.
export interface BlameCommit {
  oid: string;
  shortOid: string;
  author: string;
  time: number;
  summary: string;
}

// A blame as the back end sends it, each commit once: line n (from 1) reads lines[n - 1] and
// was last changed by commits[lineCommits[n - 1]].
export interface BlameReply {
  commits: BlameCommit[];
  lineCommits: number[];
  lines: string[];
}

export interface BlameLine {
  lineno: number;
  content: string;
}

export interface BranchInfo {
  name: string;
  isCurrent: boolean;
  hasRemote: boolean;
}
export interface RemoteDto {
  name: string;
  url: string;
}
export interface TagInfo {
  name: string;
  targetOid: string;
  shortOid: string;
  message: string;
  isAnnotated: boolean;
}
export interface StashEntry {
  index: number;
  message: string;
}
export interface SyncStatus {
  ahead: number;
  behind: number;
  hasUpstream: boolean;
}
export interface BranchComparison {
  ahead: CommitInfo[];
  behind: CommitInfo[];
}

export interface ConflictEntryDto {
  path: string;
  base: string;
  current: string;
  incoming: string;
  hasCurrent: boolean;
  hasIncoming: boolean;
  isBinary: boolean;
}

export interface WorktreeInfo {
  path: string;
  branch: string | null;
  head: string | null;
  isDetached: boolean;
  isBare: boolean;
  isMain: boolean;
}
export interface WorktreeStatus {
  changedFiles: number;
  ahead: number;
  behind: number;
  hasUpstream: boolean;
}
export interface WorktreeMeta {
  task: string;
  notes: string;
}

export interface RepositorySettingsDto {
  remoteName: string;
  remoteUrl: string;
  authorName: string;
  authorEmail: string;
  gitignore: string;
}

export interface PromptConfigDto {
  language: string;
  commitConvention: string;
  detailLevel: string;
  extraInstructions: string;
}

export interface PresetDefaults {
  protocol: string;
  baseUrl: string;
  model: string;
}
export interface CliToolStatus {
  installed: boolean;
  path: string;
  version: string;
}

export interface ReviewItem {
  severity: string;
  file: string;
  line: number | null;
  title: string;
  detail: string;
}
export interface ReviewResult {
  items: ReviewItem[];
  text: string;
}
export interface ReviewProfile {
  id: string;
  name: string;
  instructions: string;
}

export interface ExternalTool {
  id: string;
  name: string;
  path: string;
  icon: string | null;
}
export interface LanguageOption {
  code: string;
  nativeName: string;
}
export interface UpdateInfo {
  version: string;
  currentVersion: string;
  notes: string | null;
  date: string | null;
}

export interface AiChunkPayload {
  id: string;
  text: string;
}
export interface UpdateProgressPayload {
  downloaded: number;
  total: number | null;
}
