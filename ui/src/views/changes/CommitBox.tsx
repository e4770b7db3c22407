// The commit box: summary, description, options, and the commit or amend button with the AI
// menu beside it.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { LoaderCircle, Sparkles } from 'lucide-preact';
import { t } from '../../i18n';
import { changesStore } from '../../stores/changes';
import { commitFormStore } from '../../stores/commitForm';
import { CommitAiMenu } from './CommitAiMenu';

export function CommitBox(props: { activePath: string; stagedCount: number }) {
  const summary = commitFormStore.s.summary.value;
  const description = commitFormStore.s.description.value;
  const breaking = commitFormStore.s.breaking.value;
  const amending = commitFormStore.s.amending.value;
  const generating = changesStore.s.generating.value;
  const [noVerify, setNoVerify] = useState(false);
  const [menuAt, setMenuAt] = useState<{ x: number; y: number } | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    // Empty, the field is as tall as its rows and least height make it; reading its height
    // would lay the whole page out in the middle of its first drawing.
    if (description === '') {
      el.style.height = '';
      return;
    }
    el.style.height = 'auto';
    el.style.height = `${el.scrollHeight + 2}px`;
  }, [description]);
  const label = amending
    ? t('commit.amend')
    : props.stagedCount === 1
      ? t('commit.count.one')
      : t('commit.count', { count: props.stagedCount });
  return (
    <div class="commit-box">
      <input
        type="text"
        class="commit-summary"
        placeholder={t('commit.summary.placeholder')}
        value={summary}
        onInput={(e) => commitFormStore.setSummary(e.currentTarget.value)}
      />
      <textarea
        ref={area}
        class="commit-description"
        rows={4}
        spellcheck
        placeholder={t('commit.description')}
        value={description}
        onInput={(e) => commitFormStore.setDescription(e.currentTarget.value)}
      />
      <div class="commit-options">
        <label class="check" title={t('commit.breaking.help')}>
          <input type="checkbox" checked={breaking} onChange={(e) => commitFormStore.setBreaking(e.currentTarget.checked)} />
          {t('commit.breaking')}
        </label>
        <label class="check" title={t('commit.noVerify.help')}>
          <input type="checkbox" class="commit-no-verify" checked={noVerify} onChange={(e) => setNoVerify(e.currentTarget.checked)} />
          {t('commit.noVerify')}
        </label>
      </div>
      {amending && (
        <div class="commit-amend-notice">
          <span>{t('commit.amend.notice')}</span>
          <button type="button" class="link-btn" onClick={() => commitFormStore.stopAmend()}>
            {t('commit.amend.stop')}
          </button>
        </div>
      )}
      <div class="commit-actions">
        <button
          type="button"
          class="icon-btn ai"
          title={t('commit.generate')}
          aria-label={t('commit.generate')}
          disabled={props.stagedCount === 0 || generating}
          onClick={(e) => {
            const r = e.currentTarget.getBoundingClientRect();
            setMenuAt({ x: r.left, y: r.top - 8 - 70 });
          }}
        >
          {generating ? <LoaderCircle size={15} class="spin-slow" /> : <Sparkles size={15} />}
        </button>
        <button
          type="button"
          class="btn primary commit-button"
          title={amending ? t('commit.amend.help') : undefined}
          disabled={!amending && props.stagedCount === 0}
          onClick={() =>
            void (amending ? changesStore.amend(props.activePath, noVerify) : changesStore.commit(props.activePath, noVerify))
          }
        >
          {label}
        </button>
      </div>
      {menuAt && <CommitAiMenu repo={props.activePath} at={menuAt} onClose={() => setMenuAt(null)} />}
    </div>
  );
}
