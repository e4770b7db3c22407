// Which commit last touched each line of a file, in blocks coloured by the commit's age, with
// the actions of a commit on its block. The inspector passes the callbacks that leave for the
// history; the blame sheet passes none.
import './blame.css';
import { useEffect, useState } from 'preact/hooks';
import { Rewind } from 'lucide-preact';
import { t } from '../../i18n';
import { blameLineLimit, blameRowHeight, blockColours, type BlameItem } from '../../lib/blame';
import { makeBlameStore, type BlameStore } from '../../stores/blame';
import { VirtualList } from '../VirtualList';
import { BlameCard, BlameHead } from './BlameRows';

export interface BlameActions {
  onShowCommit?: (oid: string) => void;
  onGoToHistory?: (oid: string) => void;
}

export function BlameView(props: BlameActions & { repo: string; path: string }) {
  const [store] = useState(() => makeBlameStore(props.repo));
  useEffect(() => store.show(props.path), [store, props.path]);
  useEffect(() => () => store.stop(), [store]);
  const before = store.s.before.value;
  const blame = store.s.blame.value;
  const error = store.s.error.value;
  return (
    <div class="blame-view">
      <p class="sheet-hint">{t('blame.help')}</p>
      {before && (
        <div class="blame-banner">
          <Rewind size={14} />
          <span>{t('blame.beforeBanner', { short: before.short })}</span>
          <span class="spacer" />
          <button type="button" class="btn small blame-back" onClick={() => store.backToCurrent()}>
            {t('blame.backToCurrent')}
          </button>
        </div>
      )}
      {error !== null ? (
        <p class="view-error blame-error">{error}</p>
      ) : blame === null ? (
        <p class="view-empty">{t('common.loading')}</p>
      ) : blame.lines.length === 0 ? (
        <p class="view-empty">{t('blame.empty')}</p>
      ) : (
        <>
          {store.cut.value && <p class="sheet-hint blame-cut">{t('blame.cut', { count: blameLineLimit })}</p>}
          <div class="blame-frame">
            <BlameList store={store} actions={props} />
          </div>
        </>
      )}
    </div>
  );
}

const colourOf = (age: number, uncommitted: boolean) => blockColours(age, uncommitted, 'var(--accent-rgb)', 'var(--amber-rgb)');

function BlameList(props: { store: BlameStore; actions: BlameActions }) {
  const { store, actions } = props;
  const expanded = store.s.expanded.value;
  return (
    <VirtualList<BlameItem>
      class="blame-scroll"
      items={store.items.value}
      rowHeight={(item) => blameRowHeight[item.kind]}
      measure={(item) => item.kind === 'card'}
      rowKey={(item) => item.key}
      row={(item) => {
        switch (item.kind) {
          case 'head':
            return (
              <BlameHead
                store={store}
                actions={actions}
                block={item.block}
                active={item.block.oid !== '' && item.block.oid === expanded}
                colours={colourOf(item.age, item.block.oid === '')}
              />
            );
          case 'card':
            return <BlameCard store={store} actions={actions} block={item.block} />;
          case 'line':
            return (
              <div class="blame-line" style={{ borderLeftColor: colourOf(item.age, item.uncommitted).border }}>
                <span class="blame-lineno">{item.line.lineno}</span>
                <pre class="blame-code">{item.line.content}</pre>
              </div>
            );
          default: {
            const never: never = item;
            return never;
          }
        }
      }}
    />
  );
}
