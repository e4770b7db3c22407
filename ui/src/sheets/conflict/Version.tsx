// One version of a conflicted file (base, current or incoming), read only.
export function Version(props: { title: string; text: string; cls: string }) {
  return (
    <div class={`cf-version ${props.cls}`}>
      <h4 class="cf-heading">{props.title}</h4>
      <pre class="cf-version-text mono">{props.text}</pre>
    </div>
  );
}
