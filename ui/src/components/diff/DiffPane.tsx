// The one diff viewer of the page. It calls no command: the caller loads the diff and passes
// it in; the viewer lays it out unified or side by side, gates a very large diff until asked,
// and virtualizes its rows.
import type { ComponentChildren } from 'preact';
import { useEffect, useMemo, useState } from 'preact/hooks';
import { LoaderCircle, TriangleAlert } from 'lucide-preact';
import type { FileDiffDto } from '../../api/types';
import { t } from '../../i18n';
import { uiPrefsStore } from '../../stores/uiPrefs';
import { spinnerDelayMs, useDelayedFlag } from '../useDelayedFlag';
import { VirtualList } from '../VirtualList';
import { buildRows, diffKey, fitsOneLine, hasContent, isLargeDiff, lineCounts, longestLines, rowHeight, wrappedRowHeight, type DiffRow } from './diffRows';
import { DiffRowView } from './DiffRowView';
import { DiffToolbar } from './DiffToolbar';
import { SideScroll } from './SideScroll';
import { useLineFit } from './useLineFit';
import './diff.css';


export function DiffPane(props: {
  files: readonly FileDiffDto[];
  placeholder?: string;
  loading?: boolean;
  title?: string;
  trailing?: ComponentChildren;
}) {
  const { files } = props;
  const layout = uiPrefsStore.s.diffLayout.value;
  const wrap = uiPrefsStore.s.diffWrap.value;
  const titled = props.title !== undefined;
  const key = useMemo(() => diffKey(files), [files]);
  const [override, setOverride] = useState<string | null>(null);
  useEffect(() => setOverride(null), [key]);
  const content = useMemo(() => hasContent(files), [files]);
  const large = useMemo(() => isLargeDiff(files), [files]);
  const gated = large && override !== key;
  const counts = useMemo(() => lineCounts(files), [files]);
  const rows = useMemo(() => (gated ? [] : buildRows(files, layout, titled)), [files, layout, titled, gated]);
  const longest = useMemo(() => (gated || wrap ? { old: 0, new: 0 } : longestLines(files)), [files, gated, wrap]);
  // Wrapped, only the lines that may take more than one line are measured; a new fit draws
  // the rows anew (their keys name it), as their heights may all have changed.
  const { fit, pane, probe } = useLineFit();
  const cells = wrap ? fit[layout] : 0;
  const height = useMemo(() => (wrap ? (r: DiffRow) => wrappedRowHeight(r, cells) : rowHeight), [wrap, cells]);
  // The spinner waits a moment: starting its animation costs this web view whole frames.
  const waiting = props.loading === true && !content;
  const slow = useDelayedFlag(waiting, spinnerDelayMs);

  let body: ComponentChildren;
  if (waiting && !slow) {
    body = <div class="diff-placeholder" />;
  } else if (waiting) {
    body = (
      <div class="diff-placeholder">
        <LoaderCircle size={18} class="spin-slow" />
        {t('common.loading')}
      </div>
    );
  } else if (content && gated) {
    body = (
      <div class="diff-gate">
        <TriangleAlert size={34} />
        <p class="diff-gate-title">{t('diff.tooLarge.title')}</p>
        <p class="diff-gate-message">{t('diff.tooLarge.message')}</p>
        <button type="button" class="btn primary" onClick={() => setOverride(key)}>
          {t('diff.showAnyway')}
        </button>
      </div>
    );
  } else if (content) {
    // Without wrapping, unified rows are as wide as the longest line (in monospace characters);
    // side by side, each side is half of the pane (at least its minimum) and scrolls by itself.
    const sides = layout === 'split' && !wrap;
    const innerStyle =
      wrap || sides ? undefined : { minWidth: `calc(2 * var(--diff-gutter) + ${Math.max(longest.old, longest.new) + 2}ch + 12px)` };
    body = (
      <VirtualList
        key={`${layout}:${wrap ? 1 : 0}`}
        class={wrap ? 'diff-scroll wrap' : sides ? 'diff-scroll sides' : 'diff-scroll'}
        items={rows}
        rowHeight={height}
        overscan={8}
        measure={wrap && ((r) => !fitsOneLine(r, cells))}
        innerStyle={innerStyle}
        footer={sides && <SideScroll pane={pane} cells={longest} diffKey={key} />}
        rowKey={(_r, i) => `${key}:${layout}:${cells}:${i}`}
        row={(r) => <DiffRowView row={r} />}
      />
    );
  } else {
    body = <div class="diff-placeholder">{props.placeholder ?? t('diff.noDiff')}</div>;
  }
  const toolbar = content || titled || props.trailing !== undefined;
  return (
    <div class="diff-pane" ref={pane}>
      {probe}
      {toolbar && <DiffToolbar title={props.title} added={counts.added} removed={counts.removed} trailing={props.trailing} />}
      {body}
    </div>
  );
}
