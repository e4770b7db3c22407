// The current branch against another: the commits only on either side, the files changed
// between them with their diffs, and merging the other branch in.
import './BranchCompareSheet.css';
import { useEffect, useState } from 'preact/hooks';
import { FileListDiffOf } from '../components/diff/FileListDiffOf';
import { SheetFrame } from '../components/SheetFrame';
import { t } from '../i18n';
import { makeBranchCompareStore } from '../stores/branchCompare';
import { sheetStore } from '../stores/feedback';
import { repoStore } from '../stores/repo';
import type { SheetProps } from './registry';

export function BranchCompareSheet(props: SheetProps<'branchCompare'>) {
  const repo = repoStore.s.activePath.value;
  const other = props.sheet.branch;
  const current = (repo !== null ? repoStore.s.repos.value[repo]?.currentBranch : null) ?? '';
  return (
    <SheetFrame title={t('compare.title', { branch: other, current })} width={props.width} onClose={() => sheetStore.close()}>
      {repo !== null && <CompareBody key={`${repo}\n${other}`} repo={repo} other={other} />}
    </SheetFrame>
  );
}

function CompareBody(props: { repo: string; other: string }) {
  const [store] = useState(() => makeBranchCompareStore(props.repo, props.other));
  useEffect(() => store.start(), [store]);
  const comparison = store.s.comparison.value;
  const tab = store.s.tab.value;
  const current = store.current.value;
  const commits = store.commits.value;
  return (
    <>
      <div class="segmented compare-tabs">
        <button type="button" data-tab="ahead" class={tab === 'ahead' ? 'on' : ''} onClick={() => store.setTab('ahead')}>
          {t('compare.aheadTab', { branch: current, count: comparison?.ahead.length ?? 0 })}
        </button>
        <button type="button" data-tab="behind" class={tab === 'behind' ? 'on' : ''} onClick={() => store.setTab('behind')}>
          {t('compare.behindTab', { branch: props.other, count: comparison?.behind.length ?? 0 })}
        </button>
      </div>
      <div class="compare-body">
        <div class="compare-commits">
          {commits.length === 0 && <p class="view-empty">{t('compare.noCommits')}</p>}
          {commits.map((c) => (
            <div key={c.oid} class="compare-commit">
              <span class="compare-subject">{c.message.split('\n')[0]}</span>
              <span class="compare-meta">
                <span class="mono">{c.shortOid}</span> {c.author}
              </span>
            </div>
          ))}
        </div>
        <div class="compare-divider" />
        <FileListDiffOf source={store} emptyPlaceholder={t('compare.noFileDiffs')} />
      </div>
      <div class="sheet-actions">
        <button type="button" class="btn" onClick={() => sheetStore.close()}>
          {t('common.close')}
        </button>
        <button type="button" class="btn primary compare-merge" disabled={!store.canMerge.value} onClick={() => void store.merge()}>
          {t('compare.merge', { branch: current })}
        </button>
      </div>
    </>
  );
}
