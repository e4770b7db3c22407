// The diff viewer's toolbar: title and counts, wrapping, context lines, layout, the caller's
// own buttons. In a narrow pane the buttons keep only their icons, and in a very narrow one
// the title takes a line of its own (diff.css).
import type { ComponentChildren } from 'preact';
import { Columns2, List, TextWrap } from 'lucide-preact';
import { t } from '../../i18n';
import { contextChoices, uiPrefsStore } from '../../stores/uiPrefs';

// 1000 lines of context show the whole file.
const contextLabel = (n: number) => (n >= 1000 ? t('diff.context.whole') : t('diff.context.lines', { count: n }));

export function DiffToolbar(props: {
  title?: string;
  added: number;
  removed: number;
  trailing?: ComponentChildren;
}) {
  const wrap = uiPrefsStore.s.diffWrap.value;
  const layout = uiPrefsStore.s.diffLayout.value;
  const context = uiPrefsStore.s.diffContext.value;
  return (
    <div class="diff-toolbar">
      {props.title !== undefined && (
        <span class="diff-heading">
          <span class="diff-title mono clip-start" title={props.title}>
            <bdi>{props.title}</bdi>
          </span>
          <span class="diff-count add">+{props.added}</span>
          <span class="diff-count del">−{props.removed}</span>
        </span>
      )}
      <button
        type="button"
        class={wrap ? 'btn small ghost diff-wrap on' : 'btn small ghost diff-wrap'}
        title={t('diff.wrapLines.help')}
        aria-label={t('diff.wrapLines')}
        aria-pressed={wrap}
        onClick={() => uiPrefsStore.setDiffWrap(!wrap)}
      >
        <TextWrap size={14} />
        <span class="diff-label">{t('diff.wrapLines')}</span>
      </button>
      <select
        class="diff-context"
        value={contextChoices.includes(context) ? String(context) : ''}
        onChange={(e) => uiPrefsStore.setDiffContext(Number(e.currentTarget.value))}
      >
        {!contextChoices.includes(context) && <option value="" disabled />}
        {contextChoices.map((n) => (
          <option key={n} value={String(n)}>
            {contextLabel(n)}
          </option>
        ))}
      </select>
      <span class="spacer" />
      <div class="diff-layout" title={t('diff.viewMode')}>
        <button
          type="button"
          class={layout === 'unified' ? 'seg on' : 'seg'}
          aria-pressed={layout === 'unified'}
          title={t('diff.unified')}
          onClick={() => uiPrefsStore.setDiffLayout('unified')}
        >
          <List size={14} />
          <span class="diff-label">{t('diff.unified')}</span>
        </button>
        <button
          type="button"
          class={layout === 'split' ? 'seg on' : 'seg'}
          aria-pressed={layout === 'split'}
          title={t('diff.split')}
          onClick={() => uiPrefsStore.setDiffLayout('split')}
        >
          <Columns2 size={14} />
          <span class="diff-label">{t('diff.split')}</span>
        </button>
      </div>
      {props.trailing}
    </div>
  );
}
