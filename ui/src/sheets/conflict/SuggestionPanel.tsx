// The AI proposal for one conflicted file: the resolved code it offers, to copy, edit or
// apply, and its explanation; the reply is drawn as plain text only.
import { useEffect, useRef } from 'preact/hooks';
import { Check, Sparkles } from 'lucide-preact';
import { t } from '../../i18n';
import { parseResolutionBlock } from '../../lib/resolution';
import type { ConflictEditor } from '../../stores/conflictEditor';
export function SuggestionPanel(props: { editor: ConflictEditor; busy: boolean; path: string; onEdit: (code: string) => void }) {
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
