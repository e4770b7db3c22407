// The page's command table: one method per back-end command. Every call of the page to the
// back end goes through here; nothing else names a command. Arguments are sent with their
// keys in the command's order, and optional values as an explicit null.
import { invoke, listen } from './framework';
import type {
  AiChunkPayload,
  BlameReply,
  BranchComparison,
  BranchInfo,
  ChangedFileDto,
  CliToolStatus,
  CommitInfo,
  ConflictEntryDto,
  ExternalTool,
  FileDiffDto,
  LanguageOption,
  PresetDefaults,
  PromptConfigDto,
  RemoteDto,
  RepositorySettingsDto,
  ReviewProfile,
  ReviewResult,
  StashEntry,
  StatusEntryDto,
  SyncStatus,
  TagInfo,
  UpdateInfo,
  WorktreeInfo,
  WorktreeMeta,
  WorktreeStatus,
} from './types';

export type ChunkCallback = (text: string) => void;

const call = <T>(cmd: string, args: Record<string, unknown> = {}) => invoke<T>(cmd, args);

let streamCounter = 0;

// A streamed AI call: listens to "ai-chunk" before the command is sent, hands the chunks of
// this call's own stream to `onChunk`, and resolves with the command's whole answer.
export async function invokeStream<T>(
  cmd: string,
  args: Record<string, unknown>,
  onChunk: ChunkCallback,
): Promise<T> {
  streamCounter += 1;
  const streamId = `ai-${Date.now()}-${streamCounter}`;
  const unlisten = await listen<AiChunkPayload>('ai-chunk', (e) => {
    if (e.payload && e.payload.id === streamId) onChunk(e.payload.text);
  });
  try {
    return await invoke<T>(cmd, { ...args, streamId });
  } finally {
    unlisten();
  }
}

export const api = {
  // Repositories.
  openRepository: (path: string) => call<string>('open_repository', { path }),
  cloneRepository: (url: string, path: string) => call<string>('clone_repository', { url, path }),
  hasMica: () => call<boolean>('has_mica'),
  coreVersion: () => call<string>('core_version'),
  updateSubmodules: (repo: string) => call<null>('update_submodules', { repo }),
  setWindowTheme: (dark: boolean | null) => call<null>('set_window_theme', { dark }),

  // Working tree and index.
  getStatus: (repo: string) => call<StatusEntryDto[]>('get_status', { repo }),
  stageAll: (repo: string) => call<null>('stage_all', { repo }),
  stage: (repo: string, paths: string[]) => call<null>('stage', { repo, paths }),
  unstage: (repo: string, paths: string[]) => call<null>('unstage', { repo, paths }),
  discard: (repo: string, paths: string[]) => call<null>('discard', { repo, paths }),
  commit: (repo: string, message: string, noVerify = false) => call<string>('commit', { repo, message, noVerify }),
  amendCommit: (repo: string, message: string, noVerify = false) =>
    call<null>('amend_commit', { repo, message, noVerify }),

  // Diffs and file lists.
  stagedDiff: (repo: string, context: number | null = null) => call<FileDiffDto[]>('staged_diff', { repo, context }),
  unstagedDiff: (repo: string, context: number | null = null) =>
    call<FileDiffDto[]>('unstaged_diff', { repo, context }),
  workingFileDiff: (repo: string, path: string, staged: boolean, context: number | null = null) =>
    call<FileDiffDto | null>('working_file_diff', { repo, path, staged, context }),
  commitFiles: (repo: string, oid: string) => call<ChangedFileDto[]>('commit_files', { repo, oid }),
  commitFileDiff: (repo: string, oid: string, path: string, context: number | null = null) =>
    call<FileDiffDto | null>('commit_file_diff', { repo, oid, path, context }),
  rangeFiles: (repo: string, base: string, head: string) => call<ChangedFileDto[]>('range_files', { repo, base, head }),
  rangeFileDiff: (repo: string, base: string, head: string, path: string) =>
    call<FileDiffDto | null>('range_file_diff', { repo, base, head, path }),
  stashFiles: (repo: string, index: number) => call<ChangedFileDto[]>('stash_files', { repo, index }),
  stashFileDiff: (repo: string, index: number, path: string) =>
    call<FileDiffDto | null>('stash_file_diff', { repo, index, path }),

  // History.
  headOid: (repo: string) => call<string | null>('head_oid', { repo }),
  getLog: (repo: string, skip: number, limit: number) => call<CommitInfo[]>('get_log', { repo, skip, limit }),
  checkoutCommit: (repo: string, oid: string) => call<null>('checkout_commit', { repo, oid }),
  revertCommit: (repo: string, oid: string) => call<null>('revert_commit', { repo, oid }),
  resetTo: (repo: string, oid: string, mode: string) => call<null>('reset_to', { repo, oid, mode }),
  cherryPick: (repo: string, oids: string[]) => call<null>('cherry_pick', { repo, oids }),
  blame: (repo: string, path: string) => call<BlameReply>('blame', { repo, path }),
  blameAt: (repo: string, path: string, rev: string) => call<BlameReply>('blame_at', { repo, path, rev }),
  stopBlame: (repo: string) => call<null>('stop_blame', { repo }),

  // Branches.
  getBranches: (repo: string) => call<BranchInfo[]>('get_branches', { repo }),
  currentBranch: (repo: string) => call<string | null>('current_branch', { repo }),
  defaultBranch: (repo: string) => call<string | null>('default_branch', { repo }),
  checkoutBranch: (repo: string, name: string) => call<null>('checkout_branch', { repo, name }),
  createBranch: (repo: string, name: string, checkout: boolean) =>
    call<null>('create_branch', { repo, name, checkout }),
  deleteBranch: (repo: string, name: string) => call<null>('delete_branch', { repo, name }),
  renameBranch: (repo: string, oldName: string, newName: string) =>
    call<null>('rename_branch', { repo, old: oldName, new: newName }),
  deleteRemoteBranch: (repo: string, remote: string, branch: string) =>
    call<null>('delete_remote_branch', { repo, remote, branch }),
  rebaseOnto: (repo: string, branch: string) => call<null>('rebase_onto', { repo, branch }),
  mergeBranch: (repo: string, branch: string) => call<null>('merge_branch', { repo, branch }),
  branchComparison: (repo: string, branch: string) => call<BranchComparison>('branch_comparison', { repo, branch }),

  // Remotes and synchronisation.
  remotes: (repo: string) => call<RemoteDto[]>('remotes', { repo }),
  addRemote: (repo: string, name: string, url: string) => call<null>('add_remote', { repo, name, url }),
  syncStatus: (repo: string) => call<SyncStatus>('sync_status', { repo }),
  unpushedOids: (repo: string) => call<string[]>('unpushed_oids', { repo }),
  fetch: (repo: string, remote: string) => call<null>('fetch', { repo, remote }),
  fetchBranch: (repo: string, remote: string, branch: string) => call<null>('fetch_branch', { repo, remote, branch }),
  push: (repo: string, remote: string, branch: string, force = false) =>
    call<null>('push', { repo, remote, branch, force }),
  pull: (repo: string, remote: string, branch: string) => call<null>('pull', { repo, remote, branch }),
  pullMerge: (repo: string, remote: string, branch: string) => call<null>('pull_merge', { repo, remote, branch }),
  storeRemoteCredentials: (repo: string, remote: string, username: string, password: string) =>
    call<null>('store_remote_credentials', { repo, remote, username, password }),

  // Stashes.
  stashSave: (repo: string, message: string) => call<null>('stash_save', { repo, message }),
  stashList: (repo: string) => call<StashEntry[]>('stash_list', { repo }),
  stashPop: (repo: string, index: number) => call<null>('stash_pop', { repo, index }),
  stashDrop: (repo: string, index: number) => call<null>('stash_drop', { repo, index }),
  stashApply: (repo: string, index: number) => call<null>('stash_apply', { repo, index }),

  // Tags.
  tags: (repo: string) => call<TagInfo[]>('tags_list', { repo }),
  createTag: (repo: string, name: string, oid: string, message: string | null = null) =>
    call<null>('create_tag', { repo, name, oid, message }),
  deleteTag: (repo: string, name: string) => call<null>('delete_tag', { repo, name }),
  pushTag: (repo: string, remote: string, name: string) => call<null>('push_tag', { repo, remote, name }),
  deleteRemoteTag: (repo: string, remote: string, name: string) =>
    call<null>('delete_remote_tag', { repo, remote, name }),
  remoteTags: (repo: string, remote: string) => call<string[]>('remote_tags', { repo, remote }),

  // Conflicts.
  conflicts: (repo: string) => call<ConflictEntryDto[]>('conflicts_list', { repo }),
  conflictOperation: (repo: string) => call<string>('conflict_operation', { repo }),
  resolveConflict: (repo: string, path: string, content: string | null) =>
    call<null>('resolve_conflict', { repo, path, content }),
  resolveConflictFromDisk: (repo: string, path: string) => call<null>('resolve_conflict_from_disk', { repo, path }),
  resolveConflictSide: (repo: string, path: string, incoming: boolean) =>
    call<null>('resolve_conflict_side', { repo, path, incoming }),
  continueConflict: (repo: string) => call<null>('continue_conflict', { repo }),
  abortConflict: (repo: string) => call<null>('abort_conflict', { repo }),

  // Worktrees.
  listWorktrees: (repo: string) => call<WorktreeInfo[]>('list_worktrees', { repo }),
  createWorktree: (repo: string, path: string, branch: string, newBranch: boolean) =>
    call<null>('create_worktree', { repo, path, branch, newBranch }),
  removeWorktree: (repo: string, path: string, force: boolean) => call<null>('remove_worktree', { repo, path, force }),
  worktreeStatus: (repo: string, path: string) => call<WorktreeStatus>('worktree_status', { repo, path }),
  pruneWorktrees: (repo: string) => call<null>('prune_worktrees', { repo }),
  worktreeMetas: (repo: string) => call<Record<string, WorktreeMeta>>('worktree_metas', { repo }),
  worktreeMeta: (repo: string, path: string) => call<WorktreeMeta | null>('worktree_meta', { repo, path }),
  setWorktreeMeta: (repo: string, path: string, task: string, notes: string) =>
    call<null>('set_worktree_meta', { repo, path, task, notes }),

  // Repository settings.
  repositorySettings: (repo: string) => call<RepositorySettingsDto>('repository_settings', { repo }),
  saveRepositorySettings: (repo: string, settings: RepositorySettingsDto) =>
    call<null>('save_repository_settings', { repo, settings }),

  // AI.
  configureAiPreset: (preset: string, apiKey: string) => call<null>('configure_ai_preset', { preset, apiKey }),
  configureAiCustom: (protocol: string, baseUrl: string, model: string, apiKey: string) =>
    call<null>('configure_ai_custom', { protocol, baseUrl, model, apiKey }),
  presetDefaults: (preset: string) => call<PresetDefaults>('preset_defaults', { preset }),
  activeAiProvider: () => call<string | null>('active_ai_provider'),
  aiCliStatus: (preset: string, binary: string) => call<CliToolStatus>('ai_cli_status', { preset, binary }),
  setPromptConfig: (config: PromptConfigDto) => call<null>('set_prompt_config', { config }),
  listAiModels: () => call<string[]>('list_ai_models'),
  generateCommitMessage: (repo: string, breaking: boolean) =>
    call<string>('generate_commit_message', { repo, breaking }),
  explainDiff: (repo: string, oid: string | null) => call<string>('explain_diff', { repo, oid }),
  explainDiffStream: (repo: string, oid: string | null, onChunk: ChunkCallback) =>
    invokeStream<string>('explain_diff', { repo, oid }, onChunk),
  prDescription: (repo: string, onChunk: ChunkCallback) => invokeStream<string>('pr_description', { repo }, onChunk),
  explainConflict: (repo: string, path: string, onChunk: ChunkCallback) =>
    invokeStream<string>('explain_conflict', { repo, path }, onChunk),
  reviewStaged: (repo: string, instructions: string, deep: boolean) =>
    call<ReviewResult>('review_staged', { repo, instructions, deep }),
  reviewProfiles: (repo: string, dir: string | null) => call<ReviewProfile[]>('review_profiles', { repo, dir }),
  saveReviewProfile: (repo: string, dir: string | null, id: string, name: string, instructions: string) =>
    call<null>('save_review_profile', { repo, dir, id, name, instructions }),
  deleteReviewProfile: (repo: string, dir: string | null, id: string) =>
    call<null>('delete_review_profile', { repo, dir, id }),

  // Desktop.
  externalTools: (extra: string[]) => call<ExternalTool[]>('external_tools', { extra }),
  openPathWith: (tool: string, toolId: string, path: string) => call<null>('open_path_with', { tool, toolId, path }),
  trashPath: (path: string) => call<null>('trash_path', { path }),
  secretGet: (account: string) => call<string | null>('secret_get', { account }),
  secretSet: (account: string, value: string) => call<null>('secret_set', { account, value }),
  secretDelete: (account: string) => call<null>('secret_delete', { account }),
  setLocale: (code: string) => call<null>('set_locale', { code }),
  availableLanguages: () => call<LanguageOption[]>('available_languages'),
  checkUpdate: () => call<UpdateInfo | null>('update_check'),
  installUpdate: () => call<null>('update_install'),
};

export type Api = typeof api;
