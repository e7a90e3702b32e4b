export const A = () => <div className="x">{1}</div>;
