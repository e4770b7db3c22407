// The conflict editor: every conflicted file of the active repository with its three
// versions and a result to edit, resolved by side, by the file on disk, by the edited
// result or by an AI proposal the user has checked; then the operation continued or
// aborted. The AI reply is drawn as plain text only.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { Check, CircleCheckBig, File, FileBox, Loader, Sparkles } from 'lucide-preact';
import type { ConflictEntryDto } from '../api/types';
import { t } from '../i18n';
import { operationLabel } from '../lib/format';
import { joinPath } from '../lib/paths';
import { parseResolutionBlock } from '../lib/resolution';
import { ContextMenu } from '../components/ContextMenu';
import { OpenWithMenu } from '../components/OpenWithMenu';
import { SheetFrame } from '../components/SheetFrame';
import { makeConflictEditor, type ConflictEditor } from '../stores/conflictEditor';
import { sheetStore } from '../stores/feedback';
import { repoStore } from '../stores/repo';
import type { SheetProps } from './registry';
import './ConflictSheet.css';

export function ConflictSheet(props: SheetProps<'conflicts'>) {
  const editor = useMemo(() => makeConflictEditor(), []);
  const repo = repoStore.s.activePath.value;
  const state = repoStore.active();
  const entries = state?.conflicts ?? [];
  const op = operationLabel(state?.conflictOperation || 'conflict');
  const pending = editor.s.pending.value;
  const busy = repoStore.s.busy.value || pending;
  const confirmOpen = editor.s.abortConfirmOpen.value;

  const [selectedPath, setSelectedPath] = useState('');
  const selected = entries.find((e) => e.path === selectedPath) ?? entries[0] ?? null;
  const [result, setResult] = useState(selected?.current ?? '');
  // A new repository or a new selected file starts from its current version, without the
  // suggestion of the file before.
  useEffect(() => {
    setSelectedPath(selected?.path ?? '');
    setResult(selected?.current ?? '');
    editor.dismissSuggestion();
  }, [repo, selected?.path]);

  const close = () => {
    if (!editor.busy() && !editor.s.abortConfirmOpen.peek()) sheetStore.close();
  };
  return (
    <SheetFrame
      title={props.title}
      subtitle={t('conflict.subtitle', { operation: op, count: entries.length })}
      width={props.width}
      onClose={close}
    >
      {editor.s.operationError.value !== null && (
        <p class="cf-operation-error" role="alert">
          {t('conflict.operation.failed')}
          <br />
          {editor.s.operationError.value}
        </p>
      )}
      {entries.length === 0 ? (
        <div class="cf-resolved">
          <CircleCheckBig size={44} />
          <span>{t('conflict.all.resolved')}</span>
        </div>
      ) : (
        <div class="cf-body">
          <div class="cf-files">
            {entries.map((e) => (
              <button
                type="button"
                key={e.path}
                class={e.path === selected?.path ? 'cf-file selected' : 'cf-file'}
                title={e.path}
                disabled={busy}
                onClick={() => {
                  editor.dismissSuggestion();
                  setSelectedPath(e.path);
                }}
              >
                {e.isBinary ? <FileBox size={14} /> : <File size={14} />}
                <span class="cf-file-path">{e.path}</span>
              </button>
            ))}
          </div>
          {selected ? (
            <FileEditor
              key={`${repo}\n${selected.path}`}
              repo={repo ?? ''}
              entry={selected}
              editor={editor}
              busy={busy}
              result={result}
              setResult={setResult}
            />
          ) : (
            <div class="cf-editor">{t('conflict.none.pending')}</div>
          )}
        </div>
      )}
      <div class="sheet-actions spread cf-footer">
        <button type="button" class="btn destructive cf-abort" disabled={busy} onClick={() => editor.askAbort(true)}>
          {t('conflict.abort')}
        </button>
        <span class="sheet-hint">{t(entries.length === 0 ? 'conflict.all.resolved' : 'conflict.resolve.all.hint')}</span>
        <span class="spacer" />
        <button type="button" class="btn" disabled={busy} onClick={() => sheetStore.close()}>
          {t('common.close')}
        </button>
        <button
          type="button"
          class="btn primary cf-continue"
          disabled={busy || entries.length > 0}
          onClick={() => void editor.continueOperation(t('conflict.continue', { operation: op }))}
        >
          {t('conflict.continue', { operation: op })}
        </button>
      </div>
      {confirmOpen && <AbortDialog editor={editor} busy={busy} operation={op} />}
    </SheetFrame>
  );
}

function FileEditor(props: {
  repo: string;
  entry: ConflictEntryDto;
  editor: ConflictEditor;
  busy: boolean;
  result: string;
  setResult: (text: string) => void;
}) {
  const { entry, editor, busy } = props;
  const [menuAt, setMenuAt] = useState<{ x: number; y: number } | null>(null);
  const resultRef = useRef<HTMLTextAreaElement>(null);
  const suggestion = editor.s.suggestion.value;
  const running = suggestion?.running ?? false;
  const deleted = t('conflict.file.deleted');
  return (
    <div class="cf-editor">
      <div class="cf-versions">
        <Version title={t('conflict.version.base')} text={entry.base} cls="base" />
        <Version title={t('conflict.version.current')} text={entry.hasCurrent ? entry.current : deleted} cls="current" />
        <Version title={t('conflict.version.incoming')} text={entry.hasIncoming ? entry.incoming : deleted} cls="incoming" />
      </div>
      <div class="cf-result-bar">
        <h4 class="cf-heading">{t('conflict.result')}</h4>
        <span class="spacer" />
        <button
          type="button"
          class="btn small cf-suggest"
          disabled={busy || entry.isBinary || running}
          onClick={() => void editor.suggest(entry.path)}
        >
          {running ? <Loader size={13} class="spin-slow" /> : <Sparkles size={13} />}
          {t('conflict.ai.suggest')}
        </button>
        <button
          type="button"
          class="btn small cf-open-with"
          onClick={(e) => {
            const r = e.currentTarget.getBoundingClientRect();
            setMenuAt({ x: r.left, y: r.bottom + 4 });
          }}
        >
          {t('content.tools.openWith')}
        </button>
        <button
          type="button"
          class="btn small cf-use-current"
          disabled={busy}
          onClick={() => void editor.useSide(entry.path, false, t('conflict.use.current'))}
        >
          {t('conflict.use.current')}
        </button>
        <button
          type="button"
          class="btn small cf-use-incoming"
          disabled={busy}
          onClick={() => void editor.useSide(entry.path, true, t('conflict.use.incoming'))}
        >
          {t('conflict.use.incoming')}
        </button>
      </div>
      {menuAt && (
        <ContextMenu at={menuAt} height={240} onClose={() => setMenuAt(null)}>
          <OpenWithMenu path={joinPath(props.repo, entry.path)} onDone={() => setMenuAt(null)} />
        </ContextMenu>
      )}
      {entry.isBinary ? (
        <div class="cf-binary">
          <strong>{t('conflict.binary.title')}</strong>
          <span>{t('conflict.binary.description')}</span>
        </div>
      ) : (
        <textarea
          ref={resultRef}
          class="cf-result mono"
          aria-label={t('conflict.result')}
          spellcheck={false}
          disabled={busy}
          value={props.result}
          onInput={(e) => props.setResult(e.currentTarget.value)}
        />
      )}
      {suggestion && suggestion.path === entry.path && (
        <SuggestionPanel
          editor={editor}
          busy={busy}
          path={entry.path}
          onEdit={(code) => {
            props.setResult(code);
            requestAnimationFrame(() => {
              resultRef.current?.focus();
              resultRef.current?.scrollIntoView({ block: 'nearest' });
            });
          }}
        />
      )}
      <div class="sheet-actions">
        <button type="button" class="btn cf-use-disk" disabled={busy} onClick={() => void editor.useDisk(entry.path, t('conflict.use.disk'))}>
          {t('conflict.use.disk')}
        </button>
        <button
          type="button"
          class="btn primary cf-mark-resolved"
          disabled={busy || entry.isBinary}
          onClick={() => void editor.markResolved(entry.path, props.result, t('conflict.mark.resolved'))}
        >
          {t('conflict.mark.resolved')}
        </button>
      </div>
    </div>
  );
}

function Version(props: { title: string; text: string; cls: string }) {
  return (
    <div class={`cf-version ${props.cls}`}>
      <h4 class="cf-heading">{props.title}</h4>
      <pre class="cf-version-text mono">{props.text}</pre>
    </div>
  );
}

function SuggestionPanel(props: { editor: ConflictEditor; busy: boolean; path: string; onEdit: (code: string) => void }) {
  const { editor, busy } = props;
  const s = editor.s.suggestion.value!;
  const panel = useRef<HTMLDivElement>(null);
  const resolution = !s.running && s.error === null ? parseResolutionBlock(s.text) : null;
  useEffect(() => {
    if (!s.running) panel.current?.scrollIntoView?.({ block: 'nearest' });
  }, [s.running]);
  return (
    <div class="cf-ai" ref={panel}>
      <div class="cf-ai-head">
        <Sparkles size={14} />
        <h4 class="cf-heading">{t('conflict.ai.title')}</h4>
        <span class="spacer" />
        <button type="button" class="btn small ghost cf-ai-close" onClick={() => editor.dismissSuggestion()}>
          {t('common.close')}
        </button>
      </div>
      {s.error !== null && (
        <p class="cf-ai-error" role="alert">
          {s.error}
        </p>
      )}
      {s.running && <p class="sheet-hint">{t('output.streaming')}</p>}
      {resolution !== null ? (
        <>
          <p class="sheet-hint cf-ai-hint">{t('conflict.ai.hint', { file: props.path })}</p>
          <pre class="cf-ai-code mono" aria-label={t('conflict.ai.code')}>
            {resolution}
          </pre>
          <div class="field-row">
            <button type="button" class="btn small cf-ai-copy" onClick={() => void editor.copy(resolution)}>
              {t('conflict.ai.copy')}
            </button>
            <button type="button" class="btn small cf-ai-edit" disabled={busy} onClick={() => props.onEdit(resolution)}>
              {t('conflict.ai.edit')}
            </button>
            <span class="spacer" />
            <button
              type="button"
              class="btn small primary cf-ai-apply"
              disabled={busy}
              onClick={() => void editor.applySuggestion(resolution, t('conflict.mark.resolved'))}
            >
              <Check size={13} />
              {t('conflict.ai.apply')}
            </button>
          </div>
          <details class="cf-ai-explanation">
            <summary>{t('conflict.ai.explanation')}</summary>
            <pre class="cf-ai-text">{s.text}</pre>
          </details>
        </>
      ) : (
        <>
          {!s.running && s.error === null && <p class="cf-ai-status">{t('conflict.ai.noCode')}</p>}
          {/* Nothing received yet (or an error before the first word) draws no empty box. */}
          {s.text !== '' && <pre class="cf-ai-text">{s.text}</pre>}
        </>
      )}
    </div>
  );
}

function AbortDialog(props: { editor: ConflictEditor; busy: boolean; operation: string }) {
  const ref = useRef<HTMLDialogElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const { editor, busy } = props;
  useEffect(() => {
    const d = ref.current;
    if (d && typeof d.showModal === 'function' && !d.open) d.showModal();
    else d?.setAttribute('open', '');
    cancelRef.current?.focus();
  }, []);
  return (
    <dialog
      ref={ref}
      class="cf-confirm"
      aria-label={t('conflict.abort.confirm.title', { operation: props.operation })}
      onCancel={(e) => e.preventDefault()}
      onKeyDown={(e) => {
        // Keys stay in the dialog: Escape closes the question, never the sheet behind it.
        e.stopPropagation();
        if (e.key === 'Escape') {
          e.preventDefault();
          if (!editor.busy()) editor.askAbort(false);
        }
      }}
      onMouseDown={(e) => e.stopPropagation()}
    >
      <h3 class="cf-confirm-title">{t('conflict.abort.confirm.title', { operation: props.operation })}</h3>
      <p class="sheet-subtitle">{t('conflict.abort.confirm.message')}</p>
      <div class="sheet-actions">
        <button type="button" ref={cancelRef} class="btn cf-confirm-cancel" disabled={busy} onClick={() => editor.askAbort(false)}>
          {t('common.cancel')}
        </button>
        <button
          type="button"
          class="btn destructive cf-confirm-abort"
          disabled={busy}
          onClick={() => void editor.abort(t('conflict.abort'))}
        >
          {busy && <Loader size={13} class="spin" />}
          {t('conflict.abort.confirm.button', { operation: props.operation })}
        </button>
      </div>
    </dialog>
  );
}
