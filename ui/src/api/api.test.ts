import { beforeEach, describe, expect, it } from 'vitest';
import { api } from './index';
import { commandError, deferred, flush, installIpc, type FakeIpc } from '../test/ipc';

const R = '/w/repo/';
const settings = { remoteName: 'origin', remoteUrl: 'u', authorName: 'a', authorEmail: 'e', gitignore: '' };
const config = { language: 'English', commitConvention: 'gitmoji', detailLevel: 'conciso', extraInstructions: '' };
const noChunks = () => undefined;

// Every method: how the page calls it, the command it sends and the argument JSON text.
const rows: [string, (a: typeof api) => unknown, string, string][] = [
  ['openRepository', (a) => a.openRepository('/w/r'), 'open_repository', '{"path":"/w/r"}'],
  ['cloneRepository', (a) => a.cloneRepository('https://h/r.git', '/w/r'), 'clone_repository', '{"url":"https://h/r.git","path":"/w/r"}'],
  ['hasMica', (a) => a.hasMica(), 'has_mica', '{}'],
  ['coreVersion', (a) => a.coreVersion(), 'core_version', '{}'],
  ['updateSubmodules', (a) => a.updateSubmodules(R), 'update_submodules', `{"repo":"${R}"}`],
  ['setWindowTheme null', (a) => a.setWindowTheme(null), 'set_window_theme', '{"dark":null}'],
  ['setWindowTheme true', (a) => a.setWindowTheme(true), 'set_window_theme', '{"dark":true}'],
  ['getStatus', (a) => a.getStatus(R), 'get_status', `{"repo":"${R}"}`],
  ['stageAll', (a) => a.stageAll(R), 'stage_all', `{"repo":"${R}"}`],
  ['stage', (a) => a.stage(R, ['a', 'b']), 'stage', `{"repo":"${R}","paths":["a","b"]}`],
  ['unstage', (a) => a.unstage(R, ['a']), 'unstage', `{"repo":"${R}","paths":["a"]}`],
  ['discard', (a) => a.discard(R, []), 'discard', `{"repo":"${R}","paths":[]}`],
  ['commit default', (a) => a.commit(R, 'm'), 'commit', `{"repo":"${R}","message":"m","noVerify":false}`],
  ['commit noVerify', (a) => a.commit(R, 'm', true), 'commit', `{"repo":"${R}","message":"m","noVerify":true}`],
  ['amendCommit', (a) => a.amendCommit(R, ''), 'amend_commit', `{"repo":"${R}","message":"","noVerify":false}`],
  ['stagedDiff', (a) => a.stagedDiff(R), 'staged_diff', `{"repo":"${R}","context":null}`],
  ['unstagedDiff', (a) => a.unstagedDiff(R, 10), 'unstaged_diff', `{"repo":"${R}","context":10}`],
  ['workingFileDiff no context', (a) => a.workingFileDiff(R, 'f', true), 'working_file_diff', `{"repo":"${R}","path":"f","staged":true,"context":null}`],
  ['workingFileDiff context', (a) => a.workingFileDiff(R, 'f', false, 3), 'working_file_diff', `{"repo":"${R}","path":"f","staged":false,"context":3}`],
  ['commitFiles', (a) => a.commitFiles(R, 'o'), 'commit_files', `{"repo":"${R}","oid":"o"}`],
  ['commitFileDiff', (a) => a.commitFileDiff(R, 'o', 'f'), 'commit_file_diff', `{"repo":"${R}","oid":"o","path":"f","context":null}`],
  ['rangeFiles', (a) => a.rangeFiles(R, 'b', 'h'), 'range_files', `{"repo":"${R}","base":"b","head":"h"}`],
  ['rangeFileDiff', (a) => a.rangeFileDiff(R, 'b', 'h', 'f'), 'range_file_diff', `{"repo":"${R}","base":"b","head":"h","path":"f"}`],
  ['stashFiles', (a) => a.stashFiles(R, 0), 'stash_files', `{"repo":"${R}","index":0}`],
  ['stashFileDiff', (a) => a.stashFileDiff(R, 2, 'f'), 'stash_file_diff', `{"repo":"${R}","index":2,"path":"f"}`],
  ['headOid', (a) => a.headOid(R), 'head_oid', `{"repo":"${R}"}`],
  ['getLog', (a) => a.getLog(R, 0, 200), 'get_log', `{"repo":"${R}","skip":0,"limit":200}`],
  ['checkoutCommit', (a) => a.checkoutCommit(R, 'o'), 'checkout_commit', `{"repo":"${R}","oid":"o"}`],
  ['revertCommit', (a) => a.revertCommit(R, 'o'), 'revert_commit', `{"repo":"${R}","oid":"o"}`],
  ['resetTo', (a) => a.resetTo(R, 'o', 'keep'), 'reset_to', `{"repo":"${R}","oid":"o","mode":"keep"}`],
  ['cherryPick', (a) => a.cherryPick(R, ['x', 'y']), 'cherry_pick', `{"repo":"${R}","oids":["x","y"]}`],
  ['blame', (a) => a.blame(R, 'f'), 'blame', `{"repo":"${R}","path":"f"}`],
  ['blameAt', (a) => a.blameAt(R, 'f', 'o^'), 'blame_at', `{"repo":"${R}","path":"f","rev":"o^"}`],
  ['stopBlame', (a) => a.stopBlame(R), 'stop_blame', `{"repo":"${R}"}`],
  ['getBranches', (a) => a.getBranches(R), 'get_branches', `{"repo":"${R}"}`],
  ['currentBranch', (a) => a.currentBranch(R), 'current_branch', `{"repo":"${R}"}`],
  ['defaultBranch', (a) => a.defaultBranch(R), 'default_branch', `{"repo":"${R}"}`],
  ['checkoutBranch', (a) => a.checkoutBranch(R, 'b'), 'checkout_branch', `{"repo":"${R}","name":"b"}`],
  ['createBranch', (a) => a.createBranch(R, 'b', true), 'create_branch', `{"repo":"${R}","name":"b","checkout":true}`],
  ['deleteBranch', (a) => a.deleteBranch(R, 'b'), 'delete_branch', `{"repo":"${R}","name":"b"}`],
  ['renameBranch', (a) => a.renameBranch(R, 'x', 'y'), 'rename_branch', `{"repo":"${R}","old":"x","new":"y"}`],
  ['deleteRemoteBranch', (a) => a.deleteRemoteBranch(R, 'origin', 'b'), 'delete_remote_branch', `{"repo":"${R}","remote":"origin","branch":"b"}`],
  ['rebaseOnto', (a) => a.rebaseOnto(R, 'main'), 'rebase_onto', `{"repo":"${R}","branch":"main"}`],
  ['mergeBranch', (a) => a.mergeBranch(R, 'main'), 'merge_branch', `{"repo":"${R}","branch":"main"}`],
  ['branchComparison', (a) => a.branchComparison(R, 'b'), 'branch_comparison', `{"repo":"${R}","branch":"b"}`],
  ['remotes', (a) => a.remotes(R), 'remotes', `{"repo":"${R}"}`],
  ['addRemote', (a) => a.addRemote(R, 'up', 'u'), 'add_remote', `{"repo":"${R}","name":"up","url":"u"}`],
  ['syncStatus', (a) => a.syncStatus(R), 'sync_status', `{"repo":"${R}"}`],
  ['unpushedOids', (a) => a.unpushedOids(R), 'unpushed_oids', `{"repo":"${R}"}`],
  ['fetch', (a) => a.fetch(R, 'origin'), 'fetch', `{"repo":"${R}","remote":"origin"}`],
  ['fetchBranch', (a) => a.fetchBranch(R, 'origin', 'b'), 'fetch_branch', `{"repo":"${R}","remote":"origin","branch":"b"}`],
  ['push default', (a) => a.push(R, 'origin', 'b'), 'push', `{"repo":"${R}","remote":"origin","branch":"b","force":false}`],
  ['push force', (a) => a.push(R, 'origin', 'b', true), 'push', `{"repo":"${R}","remote":"origin","branch":"b","force":true}`],
  ['pull', (a) => a.pull(R, 'origin', 'b'), 'pull', `{"repo":"${R}","remote":"origin","branch":"b"}`],
  ['pullMerge', (a) => a.pullMerge(R, 'origin', 'b'), 'pull_merge', `{"repo":"${R}","remote":"origin","branch":"b"}`],
  ['storeRemoteCredentials', (a) => a.storeRemoteCredentials(R, 'origin', 'u', 'p'), 'store_remote_credentials', `{"repo":"${R}","remote":"origin","username":"u","password":"p"}`],
  ['stashSave', (a) => a.stashSave(R, ''), 'stash_save', `{"repo":"${R}","message":""}`],
  ['stashList', (a) => a.stashList(R), 'stash_list', `{"repo":"${R}"}`],
  ['stashPop', (a) => a.stashPop(R, 0), 'stash_pop', `{"repo":"${R}","index":0}`],
  ['stashDrop', (a) => a.stashDrop(R, 1), 'stash_drop', `{"repo":"${R}","index":1}`],
  ['stashApply', (a) => a.stashApply(R, 1), 'stash_apply', `{"repo":"${R}","index":1}`],
  ['tags', (a) => a.tags(R), 'tags_list', `{"repo":"${R}"}`],
  ['createTag no message', (a) => a.createTag(R, 'v1', 'o'), 'create_tag', `{"repo":"${R}","name":"v1","oid":"o","message":null}`],
  ['createTag message', (a) => a.createTag(R, 'v1', 'o', 'm'), 'create_tag', `{"repo":"${R}","name":"v1","oid":"o","message":"m"}`],
  ['deleteTag', (a) => a.deleteTag(R, 'v1'), 'delete_tag', `{"repo":"${R}","name":"v1"}`],
  ['pushTag', (a) => a.pushTag(R, 'origin', 'v1'), 'push_tag', `{"repo":"${R}","remote":"origin","name":"v1"}`],
  ['deleteRemoteTag', (a) => a.deleteRemoteTag(R, 'origin', 'v1'), 'delete_remote_tag', `{"repo":"${R}","remote":"origin","name":"v1"}`],
  ['remoteTags', (a) => a.remoteTags(R, 'origin'), 'remote_tags', `{"repo":"${R}","remote":"origin"}`],
  ['conflicts', (a) => a.conflicts(R), 'conflicts_list', `{"repo":"${R}"}`],
  ['conflictOperation', (a) => a.conflictOperation(R), 'conflict_operation', `{"repo":"${R}"}`],
  ['resolveConflict null', (a) => a.resolveConflict(R, 'f', null), 'resolve_conflict', `{"repo":"${R}","path":"f","content":null}`],
  ['resolveConflictFromDisk', (a) => a.resolveConflictFromDisk(R, 'f'), 'resolve_conflict_from_disk', `{"repo":"${R}","path":"f"}`],
  ['resolveConflictSide', (a) => a.resolveConflictSide(R, 'f', true), 'resolve_conflict_side', `{"repo":"${R}","path":"f","incoming":true}`],
  ['continueConflict', (a) => a.continueConflict(R), 'continue_conflict', `{"repo":"${R}"}`],
  ['abortConflict', (a) => a.abortConflict(R), 'abort_conflict', `{"repo":"${R}"}`],
  ['listWorktrees', (a) => a.listWorktrees(R), 'list_worktrees', `{"repo":"${R}"}`],
  ['createWorktree', (a) => a.createWorktree(R, '/w/x', 'b', false), 'create_worktree', `{"repo":"${R}","path":"/w/x","branch":"b","newBranch":false}`],
  ['removeWorktree', (a) => a.removeWorktree(R, '/w/x', true), 'remove_worktree', `{"repo":"${R}","path":"/w/x","force":true}`],
  ['worktreeStatus', (a) => a.worktreeStatus(R, '/w/x'), 'worktree_status', `{"repo":"${R}","path":"/w/x"}`],
  ['pruneWorktrees', (a) => a.pruneWorktrees(R), 'prune_worktrees', `{"repo":"${R}"}`],
  ['worktreeMetas', (a) => a.worktreeMetas(R), 'worktree_metas', `{"repo":"${R}"}`],
  ['worktreeMeta', (a) => a.worktreeMeta(R, '/w/x'), 'worktree_meta', `{"repo":"${R}","path":"/w/x"}`],
  ['setWorktreeMeta', (a) => a.setWorktreeMeta(R, '/w/x', 't', 'n'), 'set_worktree_meta', `{"repo":"${R}","path":"/w/x","task":"t","notes":"n"}`],
  ['repositorySettings', (a) => a.repositorySettings(R), 'repository_settings', `{"repo":"${R}"}`],
  ['saveRepositorySettings', (a) => a.saveRepositorySettings(R, settings), 'save_repository_settings', `{"repo":"${R}","settings":${JSON.stringify(settings)}}`],
  ['configureAiPreset', (a) => a.configureAiPreset('openai', 'k'), 'configure_ai_preset', '{"preset":"openai","apiKey":"k"}'],
  ['configureAiCustom', (a) => a.configureAiCustom('openai', 'https://b', 'm', 'k'), 'configure_ai_custom', '{"protocol":"openai","baseUrl":"https://b","model":"m","apiKey":"k"}'],
  ['presetDefaults', (a) => a.presetDefaults('groq'), 'preset_defaults', '{"preset":"groq"}'],
  ['activeAiProvider', (a) => a.activeAiProvider(), 'active_ai_provider', '{}'],
  ['aiCliStatus', (a) => a.aiCliStatus('codex', ''), 'ai_cli_status', '{"preset":"codex","binary":""}'],
  ['setPromptConfig', (a) => a.setPromptConfig(config), 'set_prompt_config', `{"config":${JSON.stringify(config)}}`],
  ['listAiModels', (a) => a.listAiModels(), 'list_ai_models', '{}'],
  ['generateCommitMessage', (a) => a.generateCommitMessage(R, false), 'generate_commit_message', `{"repo":"${R}","breaking":false}`],
  ['explainDiff', (a) => a.explainDiff(R, null), 'explain_diff', `{"repo":"${R}","oid":null}`],
  ['reviewStaged', (a) => a.reviewStaged(R, 'i', true), 'review_staged', `{"repo":"${R}","instructions":"i","deep":true}`],
  ['reviewProfiles', (a) => a.reviewProfiles(R, null), 'review_profiles', `{"repo":"${R}","dir":null}`],
  ['saveReviewProfile', (a) => a.saveReviewProfile(R, 'p', 'id', 'n', 'i'), 'save_review_profile', `{"repo":"${R}","dir":"p","id":"id","name":"n","instructions":"i"}`],
  ['deleteReviewProfile', (a) => a.deleteReviewProfile(R, null, 'id'), 'delete_review_profile', `{"repo":"${R}","dir":null,"id":"id"}`],
  ['externalTools', (a) => a.externalTools(['/bin/x']), 'external_tools', '{"extra":["/bin/x"]}'],
  ['openPathWith', (a) => a.openPathWith('/bin/x', 'x', R), 'open_path_with', `{"tool":"/bin/x","toolId":"x","path":"${R}"}`],
  ['trashPath', (a) => a.trashPath(R), 'trash_path', `{"path":"${R}"}`],
  ['secretGet', (a) => a.secretGet('ai.openai'), 'secret_get', '{"account":"ai.openai"}'],
  ['secretSet', (a) => a.secretSet('ai.openai', 'v'), 'secret_set', '{"account":"ai.openai","value":"v"}'],
  ['secretDelete', (a) => a.secretDelete('ai.openai'), 'secret_delete', '{"account":"ai.openai"}'],
  ['setLocale', (a) => a.setLocale('fr'), 'set_locale', '{"code":"fr"}'],
  ['availableLanguages', (a) => a.availableLanguages(), 'available_languages', '{}'],
  ['checkUpdate', (a) => a.checkUpdate(), 'update_check', '{}'],
  ['installUpdate', (a) => a.installUpdate(), 'update_install', '{}'],
];

// The three streamed methods: the command and its arguments before the stream id.
const streamRows: [string, (a: typeof api) => Promise<string>, string, Record<string, unknown>][] = [
  ['explainDiffStream', (a) => a.explainDiffStream(R, 'o', noChunks), 'explain_diff', { repo: R, oid: 'o' }],
  ['prDescription', (a) => a.prDescription(R, noChunks), 'pr_description', { repo: R }],
  ['explainConflict', (a) => a.explainConflict(R, 'f', noChunks), 'explain_conflict', { repo: R, path: 'f' }],
];

describe('command table', () => {
  let ipc: FakeIpc;
  beforeEach(() => {
    ipc = installIpc();
  });

  it('has one method per command name, 106 methods over 105 names', () => {
    expect(Object.keys(api)).toHaveLength(106);
    const names = new Set([...rows.map((r) => r[2]), ...streamRows.map((r) => r[2])]);
    expect(names.size).toBe(105);
    const covered = new Set([...rows.map((r) => r[0].split(' ')[0]), ...streamRows.map((r) => r[0])]);
    expect([...covered].sort()).toEqual(Object.keys(api).sort());
  });

  it.each(rows)('%s sends its command with keys in order and explicit nulls', async (_name, callIt, cmd, json) => {
    ipc.routes[cmd] = () => null;
    await callIt(api);
    expect(ipc.calls).toHaveLength(1);
    expect(ipc.calls[0].cmd).toBe(cmd);
    expect(ipc.calls[0].json).toBe(json);
  });

  it.each(streamRows)('%s subscribes first and sends the stream id last', async (_name, callIt, cmd, args) => {
    ipc.routes[cmd] = () => 'whole';
    await expect(callIt(api)).resolves.toBe('whole');
    expect(ipc.commands()).toEqual(['plugin:event|listen', cmd, 'plugin:event|unlisten']);
    const sent = ipc.calls[1].args;
    expect(Object.keys(sent)).toEqual([...Object.keys(args), 'streamId']);
    expect(sent).toMatchObject(args);
  });

  it('passes a rejection through as it came', async () => {
    ipc.routes.get_status = () => {
      throw commandError('no such repository');
    };
    await expect(api.getStatus(R)).rejects.toEqual({ code: 'operation', message: 'no such repository' });
  });
});

describe('streamed calls', () => {
  it('number their streams, route only their own chunks and end the subscription on failure', async () => {
    const ipc = installIpc();
    const first = deferred<string>();
    const second = deferred<string>();
    ipc.routes.explain_diff = () => first.promise;
    ipc.routes.pr_description = () => second.promise;
    const seenA: string[] = [];
    const seenB: string[] = [];
    const a = api.explainDiffStream(R, null, (c) => seenA.push(c));
    await flush();
    const b = api.prDescription(R, (c) => seenB.push(c));
    await flush();
    const idA = String(ipc.calls.find((c) => c.cmd === 'explain_diff')!.args.streamId);
    const idB = String(ipc.calls.find((c) => c.cmd === 'pr_description')!.args.streamId);
    const counterA = Number(idA.split('-')[2]);
    expect(idA).toMatch(/^ai-\d+-\d+$/);
    expect(Number(idB.split('-')[2])).toBe(counterA + 1);
    ipc.emit('ai-chunk', { id: idA, text: 'one ' });
    ipc.emit('ai-chunk', { id: idB, text: 'other' });
    ipc.emit('ai-chunk', { id: idA, text: 'two' });
    expect(seenA).toEqual(['one ', 'two']);
    expect(seenB).toEqual(['other']);
    expect(ipc.listeners('ai-chunk')).toBe(2);
    first.reject(commandError('provider down'));
    await expect(a).rejects.toEqual(commandError('provider down'));
    expect(ipc.listeners('ai-chunk')).toBe(1);
    second.resolve('done');
    await expect(b).resolves.toBe('done');
    expect(ipc.listeners('ai-chunk')).toBe(0);
  });

  it('does not send the command when the subscription fails', async () => {
    const ipc = installIpc({
      'plugin:event|listen': () => {
        throw 'Command plugin:event|listen not allowed by ACL';
      },
      explain_conflict: () => 'x',
    });
    await expect(api.explainConflict(R, 'f', noChunks)).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    expect(ipc.commands()).toEqual(['plugin:event|listen']);
  });
});
