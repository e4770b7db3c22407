// One conflicted file in the editor: its three versions, the result to edit, the ways to
// resolve it and, when asked, the AI proposal for it.
import { useRef, useState } from 'preact/hooks';
import { Loader, Sparkles } from 'lucide-preact';
import type { ConflictEntryDto } from '../../api/types';
import { t } from '../../i18n';
import { joinPath } from '../../lib/paths';
import { ContextMenu } from '../../components/ContextMenu';
import { OpenWithMenu } from '../../components/OpenWithMenu';
import type { ConflictEditor } from '../../stores/conflictEditor';
import { SuggestionPanel } from './SuggestionPanel';
import { Version } from './Version';
export function FileEditor(props: {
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
