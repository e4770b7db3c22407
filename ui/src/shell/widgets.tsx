// Widgets many views share: the context menu, the popover, the copy button and the
// open-with menu of external tools.
import type { ComponentChildren, JSX } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { AppWindow, Check, Copy, Plus, Star, X } from 'lucide-preact';
import { api } from '../api';
import { openDialog } from '../api/framework';
import { t } from '../i18n';
import { toastStore } from '../stores/feedback';
import { externalToolsStore } from '../stores/externalTools';
import { copyText } from '../stores/helpers';
import { errorText } from './errors';

// Calls `onEscape` when Escape is pressed anywhere in the window while mounted. The
// listener is in place as soon as the overlay is drawn, so an early press is not lost.
export function useEscape(onEscape: () => void): void {
  const ref = useRef(onEscape);
  ref.current = onEscape;
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') ref.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}

const stop = (e: Event) => e.stopPropagation();

export function contextMenuPlace(at: { x: number; y: number }, width: number, height: number) {
  return { left: Math.min(at.x, window.innerWidth - width), top: Math.min(at.y, window.innerHeight - height) };
}

export function ContextMenu(props: {
  at: { x: number; y: number };
  onClose: () => void;
  height?: number;
  width?: number;
  children: ComponentChildren;
}) {
  const width = props.width ?? 240;
  const height = props.height ?? 200;
  useEscape(props.onClose);
  const place = contextMenuPlace(props.at, width, height);
  return (
    <div
      class="ctx-overlay"
      onClick={props.onClose}
      onContextMenu={(e) => {
        e.preventDefault();
      }}
    >
      <div
        class="ctx-menu"
        role="menu"
        style={{ left: `${place.left}px`, top: `${place.top}px`, minWidth: `${width}px` }}
        onClick={stop}
      >
        {props.children}
      </div>
    </div>
  );
}

export function MenuItem(props: {
  label: string;
  icon?: ComponentChildren;
  onSelect: () => void;
  disabled?: boolean;
  hint?: string;
  destructive?: boolean;
  indent?: boolean;
}) {
  const cls = ['ctx-item', props.destructive ? 'destructive' : '', props.indent ? 'indent' : ''].filter(Boolean).join(' ');
  return (
    <button
      type="button"
      role="menuitem"
      class={cls}
      title={props.hint}
      aria-disabled={props.disabled ? 'true' : undefined}
      onClick={() => {
        if (!props.disabled) props.onSelect();
      }}
    >
      {props.icon !== undefined && <span class="ctx-icon">{props.icon}</span>}
      <span>{props.label}</span>
    </button>
  );
}

export const MenuSeparator = () => <div class="ctx-sep" role="separator" />;
export const MenuLabel = (props: { text: string }) => <div class="ctx-label">{props.text}</div>;

export function popoverPlace(anchor: DOMRect, width: number) {
  return { top: anchor.bottom + 6, left: Math.max(8, Math.min(anchor.left, window.innerWidth - width - 8)) };
}

export function Popover(props: {
  open: boolean;
  anchor: HTMLElement | null;
  onClose: () => void;
  width?: number;
  children: ComponentChildren;
}) {
  if (!props.open) return null;
  return <PopoverPanel {...props} />;
}

function PopoverPanel(props: { anchor: HTMLElement | null; onClose: () => void; width?: number; children: ComponentChildren }) {
  const width = props.width ?? 360;
  const [place, setPlace] = useState({ top: 0, left: 8 });
  useLayoutEffect(() => {
    if (props.anchor) setPlace(popoverPlace(props.anchor.getBoundingClientRect(), width));
  }, [props.anchor, width]);
  useEscape(props.onClose);
  return (
    <div class="popover-overlay" onMouseDown={props.onClose}>
      <div
        class="popover-panel"
        style={{
          top: `${place.top}px`,
          left: `${place.left}px`,
          width: `${width}px`,
          maxHeight: `${Math.min(520, window.innerHeight - 100)}px`,
        }}
        onMouseDown={stop}
      >
        {props.children}
      </div>
    </div>
  );
}

export const copyFeedbackMs = 1500;

export function CopyButton(props: { text: string; label: string; disabled?: boolean }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), copyFeedbackMs);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <button
      type="button"
      class="icon-btn"
      title={props.label}
      aria-label={props.label}
      disabled={props.disabled}
      onClick={async () => {
        if (await copyText(props.text)) setCopied(true);
      }}
    >
      {copied ? <Check size={15} /> : <Copy size={15} />}
    </button>
  );
}

const isMac = () => typeof navigator !== 'undefined' && navigator.userAgent.includes('Mac');

export function OpenWithMenu(props: { path: string; onDone: () => void }) {
  const tools = externalToolsStore.s.tools.value;
  const defaultPath = externalToolsStore.s.defaultToolPath.value;
  useEffect(() => {
    if (externalToolsStore.s.tools.peek().length === 0) void externalToolsStore.reload();
  }, []);
  const openWith = (tool: { path: string; id: string }) => {
    props.onDone();
    api.openPathWith(tool.path, tool.id, props.path).catch((e) => toastStore.error(errorText(e)));
  };
  const addTool = async () => {
    props.onDone();
    const filters = isMac() ? [{ name: 'Aplicaciones', extensions: ['app'] }] : [{ name: 'Aplicaciones', extensions: ['exe'] }];
    const chosen = await openDialog({ directory: false, multiple: false, filters, ...(isMac() ? { defaultPath: '/Applications' } : {}) }).catch(
      () => null,
    );
    if (chosen) await externalToolsStore.addTool(chosen);
  };
  return (
    <>
      <MenuLabel text={t('content.tools.openWith')} />
      {tools.map((tool) => {
        const isDefault = tool.path === defaultPath;
        const fileManager = tool.id === 'finder' || tool.id === 'explorer';
        return (
          <div class="ctx-row" key={tool.path}>
            <MenuItem
              indent
              label={tool.name}
              icon={tool.icon ? <img src={tool.icon} width={15} height={15} alt="" /> : <AppWindow size={15} />}
              onSelect={() => openWith(tool)}
            />
            {!fileManager && (
              <button
                type="button"
                class={isDefault ? 'ctx-star on' : 'ctx-star'}
                title={t(isDefault ? 'content.tools.isDefault' : 'content.tools.setDefault')}
                onClick={(e: JSX.TargetedMouseEvent<HTMLButtonElement>) => {
                  e.stopPropagation();
                  externalToolsStore.setDefaultTool(isDefault ? null : tool.path);
                }}
              >
                <Star size={13} fill={isDefault ? 'currentColor' : 'none'} />
              </button>
            )}
            <button
              type="button"
              class="ctx-remove"
              title={t('content.tools.remove')}
              onClick={(e: JSX.TargetedMouseEvent<HTMLButtonElement>) => {
                e.stopPropagation();
                void externalToolsStore.removeTool(tool.path);
              }}
            >
              <X size={13} />
            </button>
          </div>
        );
      })}
      {tools.length === 0 && <MenuLabel text={t('content.tools.none')} />}
      <MenuItem indent label={t('content.tools.add')} icon={<Plus size={15} />} onSelect={() => void addTool()} />
    </>
  );
}
