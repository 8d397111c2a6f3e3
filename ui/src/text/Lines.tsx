// A message that comes in lines (a server's log, then a file check): each line drawn on a line of its
// own, as HTML would otherwise run them together. What a screen reader or a copy gets keeps the breaks.
import { Fragment } from 'preact';

export function Lines(props: { text: string }) {
  return (
    <>
      {props.text.split('\n').map((line, i) => (
        <Fragment key={i}>
          {i > 0 && <br />}
          {line}
        </Fragment>
      ))}
    </>
  );
}
